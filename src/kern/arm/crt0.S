/* The kernel's virtual entry: the boot stub jumps here with the MMU on. */
	.arch armv7ve
	.arm
	.section .virtual_entry, "ax"
	.global _virtual_entry
	.type _virtual_entry, %function
_virtual_entry:
	ldr	sp, =_boot_stack_top
	bl	kernel_startup
1:	wfe
	b	1b
	.ltorg
