/*
 * The user clock code that boot copies into the KIP: two position-independent
 * routines of 16 instructions each, at KIP + 0x900 (microseconds) and
 * KIP + 0x980 (nanoseconds). Each reads the virtual counter and scales it by
 * the multiplier and shift that lie 0x70 and 0x78 bytes behind its start:
 * result = bits (32 - shift) .. (95 - shift) of counter * multiplier.
 * They return the 64-bit result in r0 (low) and r1 (high) and keep every
 * callee-saved register.
 */

	.arch	armv7ve
	.arm
	.syntax	unified

	.section .rodata.kip_clock, "a"
	.balign	64

/* One routine with its two literal words; \name marks the start. */
.macro	clock_routine name
	.global	\name
\name:
	push	{r4-r7}
	isb				/* read the counter after what came before */
	mrrc	p15, 1, r0, r1, c14	/* CNTVCT: r0 low, r1 high */
	ldr	r2, 1f			/* multiplier */
	ldr	r3, 2f			/* shift */
	umull	r4, r5, r0, r2		/* low word * multiplier */
	umull	r6, r7, r1, r2		/* high word * multiplier */
	adds	r5, r5, r6		/* 96-bit product in r7:r5:r4 */
	adc	r7, r7, #0
	rsb	r2, r3, #32		/* bits that fall off: 32 - shift */
	lsr	r0, r4, r2
	orr	r0, r0, r5, lsl r3
	lsr	r1, r5, r2
	orr	r1, r1, r7, lsl r3
	pop	{r4-r7}
	bx	lr
	.if	. - \name != 64
	.error	"clock routine is not 64 bytes"
	.endif
	.org	\name + 0x70
1:	.word	0			/* multiplier, written by boot */
	.org	\name + 0x78
2:	.word	0			/* shift, written by boot */
	.org	\name + 0x80
.endm

	clock_routine kip_clock_us_code
	clock_routine kip_clock_ns_code

	.section .note.GNU-stack, "", %progbits
