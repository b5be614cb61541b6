/* Test builds: entry into user mode from kernel code and the way back from
 * a trap of that user code, plus the user program the test runs. */

#ifdef Q7_TEST_BUILD

	.arch armv7ve
	.arch_extension virt
	.arm
	.syntax unified

#define PSR_USR 0x10
#define USER_DATA 0x00200800          /* a word of the user data page */
#define UNMAPPED 0x00300010           /* no mapping there */
#define USER_SP_ODD 0x00200ffc        /* 4- but not 8-byte aligned */
#define PATTERN 0x5a5a0000            /* register i holds PATTERN + i */
#define LR_PATTERN 0x5a5a00ee
#define FLAGS_PATTERN 0xa0000000      /* N and C */

	.text
/* Mword test_user_enter(pc, user sp, context): saves the callee-saved
 * registers in context and enters user mode at pc; returns the value that
 * test_user_resume(context, value) gives it. */
	.global test_user_enter
	.type test_user_enter, %function
test_user_enter:
	stmia	r2, {r4-r11, lr}
	str	sp, [r2, #36]
	msr	ELR_hyp, r0
	msr	SP_usr, r1
	mov	r3, #PSR_USR
	msr	spsr_cxsf, r3
	mov	r0, #0
	mov	r1, #0
	mov	r2, #0
	mov	r3, #0
	eret

	.global test_user_resume
	.type test_user_resume, %function
test_user_resume:
	ldmia	r0, {r4-r11, lr}
	ldr	sp, [r0, #36]
	mov	r0, r1
	bx	lr

/* The user program: touches its data page, calls the three atomics of
 * 0xffffe000 and reports with svc #1, sets its thread-ID register through
 * the system-call page's stub (svc #0 there), reads its UTCB address, and
 * finally loads from an unmapped address. */
	.section .rodata.test_user_program, "a"
	.balign 4
	.global test_user_program, test_user_program_end
test_user_program:
	ldr	r4, =USER_DATA
	ldr	r1, [r4]
	add	r1, r1, #2
	str	r1, [r4]
	mov	r0, r4
	mov	r1, #5
	ldr	r12, =0xffffe000
	blx	r12                     /* add: 47 */
	mov	r6, r0
	mov	r0, r4
	mov	r1, #47
	mov	r2, #100
	ldr	r12, =0xffffe100
	blx	r12                     /* cmpxchg succeeds: 1 */
	mov	r7, r0
	mov	r0, r4
	mov	r1, #47
	mov	r2, #7
	ldr	r12, =0xffffe100
	blx	r12                     /* cmpxchg fails: 0 */
	mov	r8, r0
	mov	r0, r4
	mov	r1, #9
	ldr	r12, =0xffffe200
	blx	r12                     /* xchg: 100 */
	mov	r9, r0
	ldr	r10, [r4]               /* 9 */
	svc	#1
	ldr	r0, =0x1234abcd
	ldr	r12, =0xffffff80
	blx	r12
	ldr	r12, =0xffffff00
	blx	r12
	mov	r11, r0
	svc	#2
	/* A trap the kernel serves without touching the frame must give every
	 * register, the odd stack pointer and the flags back as they were;
	 * svc #4 hands the kernel what the program saw after svc #3. */
	ldr	sp, =USER_SP_ODD
	ldr	lr, =LR_PATTERN
	adr	r0, register_patterns
	ldm	r0, {r0-r12}
	msr	APSR_nzcvq, #FLAGS_PATTERN
	svc	#3
	stmdb	sp, {r0-r12, lr}
	mrs	r0, apsr
	str	r0, [sp, #-60]
	str	sp, [sp, #-64]
	svc	#4
	ldr	r1, =UNMAPPED
	ldr	r1, [r1]
	b	.
register_patterns:
	.irp i, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12
	.word	PATTERN + \i
	.endr
	.ltorg
test_user_program_end:

#endif

	.section .note.GNU-stack, "", %progbits
