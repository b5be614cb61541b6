/* The timing of a device interrupt from its line to the handler: a thread
 * that counts in a loop of three instructions from the mark on until the
 * interrupt takes the CPU from it, and the handler's wait whose first
 * instruction afterwards reads the count. */

#include "kern/test_debug_svc.h"

	.arch armv7-a
	.arm
	.syntax unified

	.text
	.balign 4
	.global device_irq_spinner
device_irq_spinner:
	ldr	r7, =device_irq_spins
	mov	r6, #0
	svc	#TEST_SVC_MARK
1:	add	r6, r6, #1              /* three instructions a round */
	str	r6, [r7]
	b	1b
	.ltorg

/* Mword wait_then_count(Mword selector, Mword tag, Mword timeouts): the
 * invocation of selector with tag, then at once the instructions since the
 * mark. */
	.global wait_then_count
	.type wait_then_count, %function
wait_then_count:
	push	{r4, r5, lr}
	mov	r3, r2
	mov	r2, r0
	mov	r0, r1
	mov	r4, #0
	mov	r5, #0
	svc	#0
	svc	#TEST_SVC_READ
	pop	{r4, r5, pc}

/* Mword mark_then_count(): the instructions of a mark and a read alone. */
	.global mark_then_count
	.type mark_then_count, %function
mark_then_count:
	svc	#TEST_SVC_MARK
	svc	#TEST_SVC_READ
	bx	lr

	.section .note.GNU-stack, "", %progbits
