/* The second thread of the device-interrupt run: it waits on the run's
 * IRQ sender (capability slot 0x53) for ever and counts what it
 * receives, keeping the last label. */

	.arch armv7-a
	.arm
	.syntax unified

	.text
	.balign 4
	.global device_irq_receiver
device_irq_receiver:
1:	mov	r0, #0
	movw	r2, #0x3002             /* slot 0x53, receive closed on it */
	movt	r2, #0x5
	mov	r3, #0                  /* no timeouts */
	mov	r4, #0
	mov	r5, #0                  /* invoke */
	svc	#0
	tst	r0, #0x8000             /* nothing received: wait again */
	bne	1b
	ldr	r1, =device_irq_received
	ldr	r6, [r1]
	add	r6, r6, #1
	str	r6, [r1]
	str	r4, [r1, #4]
	b	1b
	.ltorg

	.section .note.GNU-stack, "", %progbits
