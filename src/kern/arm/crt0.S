/* The kernel's virtual entry: the boot stub jumps here with the MMU on. */
	.arch armv7ve
	.arm
	.section .virtual_entry, "ax"
	.global _virtual_entry
	.type _virtual_entry, %function
_virtual_entry:
	/* The first frame: a debugger's backtrace ends here, with no caller. */
	.cfi_sections .debug_frame
	.cfi_startproc
	.cfi_undefined lr
	ldr	sp, =_boot_stack_top
	/* Faults of the earliest boot already get the kernel's handlers; the
	 * CPU set-up of stage 2 loads the same table again. */
	ldr	r0, =hyp_vector_base
	mcr	p15, 4, r0, c12, c0, 0      /* HVBAR */
	isb
	bl	kernel_startup
1:	wfe
	b	1b
	.cfi_endproc
	.ltorg
