/* Accesses whose faults the host skips, and the code of the thread whose
 * exceptions the suite answers itself. */

	.arch armv7ve
	.arm
	.syntax unified

	.text

/* Mword probe_read(Mword addr): the word at addr, or the host's marker. */
	.global probe_read
probe_read:
	mov	r1, r0
	ldr	r0, [r1]
	bx	lr

/* Mword probe_write(Mword addr, Mword value): addr, or the host's marker. */
	.global probe_write
probe_write:
	str	r1, [r0]
	bx	lr

/* The exception thread: an undefined instruction, then, once the reply
 * moved it on, its status register in r1 and another undefined one. */
	.global exc_thread, exc_thread_report, exc_thread_spin
exc_thread:
	udf	#0
exc_thread_report:
	mrs	r1, cpsr
	udf	#1
	b	exc_thread
exc_thread_spin:
	b	exc_thread_spin

/* A thread that calls the suite's thread (slot 3) and waits for its reply. */
	.global calling_thread
calling_thread:
	mov	r0, #0
	ldr	r2, =0x3003
	mov	r3, #0
	mov	r4, #0
	mov	r5, #0
	svc	#0
	udf	#4
	.ltorg


/* Two threads in guest-kernel mode, each in a task of its own: the first
 * leaves a value in its thread-ID register of the privileged level and in
 * the supervisor mode's stack pointer, the second reads both into r1 and
 * r2. Each then reads the vector base, an access the kernel traps: the
 * exception message carries their registers to their handler. */
	.text
	.balign	4096
	.global guest_writer, guest_reader
guest_writer:
	ldr	r1, =0x7e570000
	mcr	p15, 0, r1, c13, c0, 4  /* TPIDRPRW */
	msr	sp_svc, r1
	mrc	p15, 0, r0, c12, c0, 0  /* VBAR */
	b	guest_writer
	.ltorg
guest_reader:
	mrc	p15, 0, r1, c13, c0, 4  /* TPIDRPRW */
	mrs	r2, sp_svc
	mrc	p15, 0, r0, c12, c0, 0  /* VBAR */
	b	guest_reader

/* A guest-mode thread of the suite's own task: a trap, then its status
 * register in r1 and another trap. */
	.global guest_mode_report
guest_mode_report:
	mrc	p15, 0, r0, c12, c0, 0  /* VBAR */
	mrs	r1, cpsr
	mrc	p15, 0, r0, c12, c0, 0
	b	guest_mode_report

/* A guest-mode thread's call meant for the secure monitor. */
	.global guest_smc
guest_smc:
	smc	#0
	b	guest_smc

/* Two plain threads, each in a task of its own: the first leaves a pattern
 * in d0 and stops at an undefined instruction, owning the FPU; the second's
 * first FPU instruction reads d0 into r1 and r2, then it stops as well. */
	.fpu	vfpv4
	.global fpu_writer, fpu_reader
fpu_writer:
	ldr	r0, =0xf9a7f9a7
	vmov	d0, r0, r0
	udf	#2
	b	fpu_writer
	.ltorg
fpu_reader:
	vmov	r1, r2, d0
	udf	#3
	b	fpu_reader
	.balign	4096

	.section .note.GNU-stack, "", %progbits
