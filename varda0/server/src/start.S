/* The root pager's entry. The kernel starts it with the KIP address in r0
 * and no stack: it runs on its own stack area, and should varda0_main ever
 * return, waits for ever. The image runs at the physical addresses it is
 * linked for, which its task maps one to one. */

	.arch armv7-a
	.arm
	.syntax unified

	.section .text.start, "ax"
	.global varda0_start
	.global _start
_start:
varda0_start:
	ldr	sp, =varda0_stack_top
	mov	fp, #0
	mov	lr, #0
	bl	varda0_main
	b	q7_block_forever
	.ltorg

	.bss
	.balign 8
	.space	0x4000
varda0_stack_top:

	.section .note.GNU-stack, "", %progbits
