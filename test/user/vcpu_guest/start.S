/* Entry and vectors of the small guest kernel. It starts at its load
 * address at PL1 with its MMU off; r0 says which role it plays. */

	.arch armv7ve
	.arm
	.syntax unified

#include "kern/test_debug_svc.h"

#define MODE_IRQ 0x12
#define MODE_SVC 0x13
#define PSR_AIF 0x1c0

	.section .text.start, "ax"
	.global _start
_start:
	b	reset

	.balign 32
	.global guest_vectors
guest_vectors:
	b	.                       /* reset */
	b	.                       /* undefined */
	b	.                       /* svc */
	b	.                       /* prefetch abort */
	b	.                       /* data abort */
	b	.
	b	irq_vector
	b	.                       /* fiq */

reset:
	mrs	r1, cpsr                /* the state it was started in */
	cpsid	aif, #MODE_IRQ
	ldr	sp, =irq_stack_top
	cps	#MODE_SVC
	ldr	sp, =svc_stack_top
	bl	guest_main
	b	.

irq_vector:
	sub	lr, lr, #4
	push	{r0-r3, r12, lr}
	bl	guest_irq
	ldm	sp!, {r0-r3, r12, pc}^

/* unsigned long hypercall(call, a1, a2, a3): the monitor's answer in r0. */
	.global hypercall
	.type hypercall, %function
hypercall:
	hvc	#0
	bx	lr

/* unsigned long instructions_since_mark(): the benchmark build's count
 * since the monitor's mark, read by the kernel itself. */
	.global instructions_since_mark
	.type instructions_since_mark, %function
instructions_since_mark:
	hvc	#TEST_SVC_READ
	bx	lr

	.bss
	.balign 8
	.space	0x400
irq_stack_top:
	.space	0x1000
svc_stack_top:

	.section .note.GNU-stack, "", %progbits
