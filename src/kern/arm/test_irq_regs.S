/* Test builds: runs kernel code with known contents in r0-r12, lr and the
 * condition flags while an interrupt is taken, and writes what those
 * registers hold afterwards to a 15-word buffer (r0-r12, lr, APSR). */

#ifdef Q7_TEST_BUILD

	.arch armv7ve
	.arm
	.syntax unified

#define SAVED_GPRS_SIZE 56              /* r0-r12, lr */
#define FLAGS_PATTERN 0xb0000000        /* N, C and V set, Z clear */

	.text
	.global test_irq_regs_probe
	.type test_irq_regs_probe, %function
/* r0: the buffer. Interrupts must be masked with one pending. */
test_irq_regs_probe:
	push	{r4-r11, lr}
	push	{r0}
	ldr	r0, =0xa0000000
	ldr	r1, =0xa1010101
	ldr	r2, =0xa2020202
	ldr	r3, =0xa3030303
	ldr	r4, =0xa4040404
	ldr	r5, =0xa5050505
	ldr	r6, =0xa6060606
	ldr	r7, =0xa7070707
	ldr	r8, =0xa8080808
	ldr	r9, =0xa9090909
	ldr	r10, =0xaa0a0a0a
	ldr	r11, =0xab0b0b0b
	ldr	r12, =0xac0c0c0c
	ldr	lr, =0xae0e0e0e
	msr	APSR_nzcvq, #FLAGS_PATTERN
	cpsie	i                       /* the pending interrupt comes in here */
	nop
	nop
	cpsid	i
	push	{r0-r12, lr}
	mrs	r0, APSR
	ldr	r1, [sp, #SAVED_GPRS_SIZE]
	str	r0, [r1, #SAVED_GPRS_SIZE]
	mov	r2, #0
1:	ldr	r3, [sp, r2]
	str	r3, [r1, r2]
	add	r2, r2, #4
	cmp	r2, #SAVED_GPRS_SIZE
	blt	1b
	add	sp, sp, #(SAVED_GPRS_SIZE + 4)
	pop	{r4-r11, pc}
	.ltorg

	.section .note.GNU-stack, "", %progbits
#endif
