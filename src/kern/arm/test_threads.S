/* Test builds: the programs of the scheduler scenarios. */

#ifdef Q7_TEST_BUILD

	.arch armv7ve
	.arm
	.syntax unified

#define SHARED 0x00200000             /* the data page */

/* Each thread reports with svc #5 the first time it runs after the other
 * one ran: it finds the shared word naming the other thread and writes its
 * own UTCB address there. */
	.section .rodata.test_thread_program, "a"
	.balign 4
	.global test_thread_program, test_thread_program_end
test_thread_program:
	mrc	p15, 0, r4, c13, c0, 2  /* TPIDRURW: this thread's UTCB */
	ldr	r6, =SHARED
1:	ldr	r5, [r6]
	cmp	r5, r4
	beq	1b
	str	r4, [r6]
	svc	#5
	b	1b
	.ltorg
test_thread_program_end:

/* Reads the word at the same address of its own task over and over and
 * hands it to the kernel with svc #6. */
	.section .rodata.test_space_program, "a"
	.balign 4
	.global test_space_program, test_space_program_end
test_space_program:
	ldr	r6, =SHARED
1:	ldr	r5, [r6]
	svc	#6
	b	1b
	.ltorg
test_space_program_end:

#endif

	.section .note.GNU-stack, "", %progbits
