/* The debugger's resume point. */

	.arch armv7ve
	.arm
	.syntax unified
	.text

/* int dbg_setjmp(Kmon_jmp_buf *buf) */
	.global dbg_setjmp
	.type dbg_setjmp, %function
dbg_setjmp:
	stmia	r0, {r4-r11}
	str	sp, [r0, #32]
	str	lr, [r0, #36]
	mov	r0, #0
	bx	lr

/* void dbg_longjmp(Kmon_jmp_buf *buf, int value): never 0 at the resume point */
	.global dbg_longjmp
	.type dbg_longjmp, %function
dbg_longjmp:
	ldmia	r0, {r4-r11}
	ldr	sp, [r0, #32]
	ldr	lr, [r0, #36]
	movs	r0, r1
	moveq	r0, #1
	bx	lr
