/* Test builds: the programs of the scheduler scenarios. */

#ifdef Q7_TEST_BUILD

	.arch armv7ve
	.arch_extension virt
	.arm
	.syntax unified

#define MODE_SVC 0x13
#define MODE_SYS 0x1f
#define SHARED 0x00200000             /* the data page */
#define SYSCALL_INVOKE 0
#define SYSCALL_CACHE_OP 1
#define SEL_SELF_RECV 0x802           /* the calling thread, a closed receive */
#define TIMEOUT_RCV_ZERO 0x0400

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

/* Shows the kernel the registers it started with (svc #8), then reads the
 * word at the same address of its own task over and over and hands it to
 * the kernel with svc #6. */
	.section .rodata.test_space_program, "a"
	.balign 4
	.global test_space_program, test_space_program_end
test_space_program:
	svc	#8
	ldr	r6, =SHARED
1:	ldr	r5, [r6]
	svc	#6
	b	1b
	.ltorg
test_space_program_end:

/* Runs as a guest in system mode: puts its UTCB address (a tag of its own)
 * into sp_svc, lr_svc (plus 4) and TPIDRPRW once, then over and over reads
 * them back and hands them to the kernel with hvc #7 in r5 to r7, the tag
 * in r4. */
	.section .rodata.test_guest_program, "a"
	.balign 4
	.global test_guest_program, test_guest_program_end
test_guest_program:
	mrc	p15, 0, r4, c13, c0, 2  /* TPIDRURW: the UTCB */
	cps	#MODE_SVC
	mov	sp, r4
	add	lr, r4, #4
	cps	#MODE_SYS
	mcr	p15, 0, r4, c13, c0, 4  /* TPIDRPRW */
1:	cps	#MODE_SVC
	mov	r5, sp
	mov	r6, lr
	cps	#MODE_SYS
	mrc	p15, 0, r7, c13, c0, 4
	hvc	#7
	b	1b
test_guest_program_end:

/* Fills d0 to d29 from the first 240 bytes of its UTCB, which it writes
 * first with words of its own (UTCB address | word number, every second
 * one with the top byte inverted), d30 with 1 and d31 with 0, and FPSCR
 * with its entry of the table by thread (UTCB bit 9). Then over and over:
 * d31 += d30, all 32 registers stored from UTCB offset 256 on, FPSCR in
 * r5, and svc #9 to the kernel. */
	.section .rodata.test_fpu_program, "a"
	.balign 4
	.global test_fpu_program, test_fpu_program_end
	.fpu	neon-vfpv4
test_fpu_program:
	mrc	p15, 0, r4, c13, c0, 2  /* TPIDRURW: the UTCB */
	mov	r0, r4
	mov	r1, #0
1:	orr	r2, r4, r1
	eor	r3, r2, #0xff000000
	stmia	r0!, {r2, r3}
	add	r1, r1, #2
	cmp	r1, #64
	bne	1b
	vldmia	r4, {d0-d15}
	add	r0, r4, #128
	vldmia	r0, {d16-d29}
	mov	r0, #1
	mov	r1, #0
	vmov	d30, r0, r1
	vmov	d31, r1, r1
	ubfx	r6, r4, #9, #1
	adr	r7, test_fpu_fpscrs
	ldr	r7, [r7, r6, lsl #2]
	vmsr	fpscr, r7
	add	r8, r4, #256
	add	r9, r4, #384
2:	vadd.i64 d31, d31, d30
	vstmia	r8, {d0-d15}
	vstmia	r9, {d16-d31}
	vmrs	r5, fpscr
	svc	#9
	b	2b
	.global test_fpu_fpscrs
test_fpu_fpscrs:
	.word	0x03c0009f              /* DN, FZ, round to zero, every cumulative flag */
	.word	0xf4400000              /* N, Z, C, V, AHP, round to plus infinity */
test_fpu_program_end:

/* Reads the VFP ID registers, which only the kernel can read for it, into
 * r4 (FPSID), r5 (MVFR0) and through lr r6 (MVFR1), shows them with
 * svc #10, then reads FPEXC, which no one reads for it. */
	.section .rodata.test_fpu_id_program, "a"
	.balign 4
	.global test_fpu_id_program, test_fpu_id_program_end
test_fpu_id_program:
	vmrs	r4, fpsid
	vmrs	r5, mvfr0
	vmrs	lr, mvfr1
	mov	r6, lr
	svc	#10
	vmrs	r0, fpexc
	b	.
test_fpu_id_program_end:

/* Two programs that fault at once, neither served: an undefined
 * instruction at offset 0, a load from an unmapped address at offset 8.
 * A third makes system call 1 on an empty range, then waits for itself
 * with a zero timeout, and ends on an undefined instruction. */
	.section .rodata.test_fault_programs, "a"
	.balign 4
	.global test_fault_programs, test_fault_programs_end, test_syscall_program
test_fault_programs:
	.word	0xe7f000f0              /* permanently undefined */
	b	.
	ldr	r0, =0x00700000
	ldr	r0, [r0]
	b	.
test_syscall_program:
	mov	r0, #0
	mov	r1, #1
	mov	r2, #0
	mov	r5, #SYSCALL_CACHE_OP
	svc	#0
	mov	r0, #0                  /* no words */
	movw	r2, #SEL_SELF_RECV
	movw	r3, #TIMEOUT_RCV_ZERO
	mov	r5, #SYSCALL_INVOKE
	svc	#0
	.word	0xe7f000f0
	.ltorg
test_fault_programs_end:

#endif

	.section .note.GNU-stack, "", %progbits
