/* Entry of the stand-in root pager. The kernel starts it with the KIP's
 * physical address in r0, the KIP's word 0x400 in r1, every other register
 * 0 and no stack. The first store here is the program's first touch of its
 * own memory. */

	.arch armv7-a
	.arm
	.syntax unified

#include "kern/test_debug_svc.h"

	.section .text.start, "ax"
	.global _start
_start:
	str	r12, entry_r12          /* the text is the program's own memory too */
	ldr	r12, =entry_regs
	stmia	r12, {r0-r11}
	ldr	r0, entry_r12
	str	r0, [r12, #48]
	str	sp, [r12, #52]
	str	lr, [r12, #56]
	mrs	r0, cpsr
	str	r0, [r12, #60]
	ldr	sp, =_stack_top
	ldr	r0, =entry_regs
	bl	stand_in_main
	mov	r0, #0                  /* the run ends well */
	svc	#TEST_SVC_END
	b	.
entry_r12:
	.word	0
	.ltorg

	.bss
	.balign 4
	.global entry_regs
entry_regs:
	.space	64                      /* r0-r12, sp, lr, cpsr */

	.section .note.GNU-stack, "", %progbits
