/* Runs one trapping instruction, or a spin through timer ticks, with every
 * register set from a table and records what came back, so that the
 * program can see whether a system call, a trap or an interrupt left its
 * registers alone.
 *
 * void probe_<name>(Mword const in[16], Mword *area_top): in holds r0-r12,
 * lr, sp and the flags; in's sp must point into the area, 4 but not 8 bytes
 * aligned. Below that sp the routine leaves: sp, flags, r0-r12, lr. */

	.arch armv7-a
	.arm
	.syntax unified

#include "kern/test_debug_svc.h"

#define TICK_GAP 0x80           /* counter ticks (2 us): an interrupt came between two reads */
#define TICK_GAPS_WANTED 4      /* interruptions the spin waits for */

.macro PROBE name, insn
	.global \name
	.type \name, %function
\name:
	push	{r4-r11, lr}
	ldr	r2, =saved_sp
	str	sp, [r2]
	ldr	r3, [r0, #60]
	msr	APSR_nzcvq, r3
	ldr	sp, [r0, #56]
	ldr	lr, [r0, #52]
	ldm	r0, {r0-r12}
	\insn
	stmdb	sp, {r0-r12, lr}
	mrs	r0, apsr
	str	r0, [sp, #-60]
	str	sp, [sp, #-64]
	ldr	r2, =saved_sp
	ldr	sp, [r2]
	pop	{r4-r11, pc}
	.ltorg
.endm

/* Spins with r0-r2 and the flags only, counting the gaps in the counter
 * that an interrupt leaves, until it has seen TICK_GAPS_WANTED of them or
 * tick_span counter ticks have passed: a host that stalls the board leaves
 * one long gap where the ticks would have been, so the spin waits for the
 * interruptions themselves rather than for a span of time. Every other
 * register keeps what the probe loaded. Its words lie in the text nearby,
 * reached without a base register. */
.macro SPIN_THROUGH_TICKS
	mrrc	p15, 1, r0, r1, c14     /* CNTVCT */
	str	r0, tick_last
	ldr	r1, tick_span
	add	r0, r0, r1
	str	r0, tick_deadline
1:	mrrc	p15, 1, r0, r1, c14
	ldr	r2, tick_last
	str	r0, tick_last
	sub	r2, r0, r2
	cmp	r2, #TICK_GAP
	ldrhi	r2, tick_gaps
	addhi	r2, r2, #1
	strhi	r2, tick_gaps
	ldr	r2, tick_gaps
	cmp	r2, #TICK_GAPS_WANTED
	bhs	2f
	ldr	r2, tick_deadline
	subs	r2, r0, r2
	bmi	1b
2:
.endm

	.text
	PROBE probe_svc, "svc #0"
	PROBE probe_thumb_svc, "blx thumb_svc"
	PROBE probe_store, "str r0, [r9]"
	PROBE probe_ticks, "SPIN_THROUGH_TICKS"

/* The supervisor call from Thumb code; reaching it and coming back costs
 * the link register. */
	.thumb
	.type thumb_svc, %function
	.thumb_func
thumb_svc:
	svc	#0
	bx	lr
	.arm

	.global tick_span, tick_gaps
tick_span:
	.word	0
tick_gaps:
	.word	0
tick_last:
	.word	0
tick_deadline:
	.word	0

/* Mword time_null_syscall(bool with_call): the instructions from the mark
 * to the read, with or without the null system call in between (system
 * call 1 on an empty range); the difference is the call's path. */
	.global time_null_syscall
	.type time_null_syscall, %function
time_null_syscall:
	push	{r4-r6, lr}
	mov	r6, r0
	cmp	r6, #0
	svc	#TEST_SVC_MARK
	mov	r0, #0
	mov	r1, #1
	mov	r2, #0
	mov	r5, #1
	svcne	#0
	svc	#TEST_SVC_READ
	pop	{r4-r6, pc}

/* Mword time_fpu_first_use(bool with_fpu): the same with or without the
 * program's first FPU instruction in between, which traps and has the
 * kernel give the thread the unit with a state of its own. */
	.global time_fpu_first_use
	.type time_fpu_first_use, %function
	.fpu	vfpv4
time_fpu_first_use:
	push	{r4-r6, lr}
	mov	r6, r0
	svc	#TEST_SVC_MARK
	cmp	r6, #0
	vmovne	d0, r6, r6
	svc	#TEST_SVC_READ
	pop	{r4-r6, pc}

	.bss
	.balign 4
saved_sp:
	.space	4

	.section .note.GNU-stack, "", %progbits
