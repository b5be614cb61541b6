/* The IPC benchmark's server and its timing. The server page is mapped into
 * a task of the stand-in's making, and run in the stand-in's own task as it
 * is: it answers every call with an empty reply. */

#include "kern/test_debug_svc.h"

	.arch armv7-a
	.arm
	.syntax unified

	.section .text.bench_echo, "ax"
	.balign 4096
	.global bench_echo_page
bench_echo_page:
	mov	r0, #0
	movw	r2, #0x806              /* open wait */
	mov	r3, #0
	mov	r5, #0
	svc	#0
1:	mov	r0, #0                  /* empty reply, then wait again */
	mov	r2, #0xf
	mov	r3, #0
	mov	r5, #0
	svc	#0
	b	1b
	.balign 4096

/* Mword time_call(Mword selector, bool with_call, Mword tag): the
 * instructions from the mark to the read, with or without an invocation of
 * selector with tag (no timeouts) in between; the difference is the round
 * trip from user to user. */
	.text
	.global time_call
	.type time_call, %function
time_call:
	push	{r4-r8, lr}
	mov	r6, r1
	mov	r7, r2
	mov	r2, r0
	mov	r3, #0
	mov	r4, #0
	mov	r5, #0
	cmp	r6, #0
	svc	#TEST_SVC_MARK
	mov	r0, r7
	svcne	#0
	svc	#TEST_SVC_READ
	pop	{r4-r8, pc}

	.section .note.GNU-stack, "", %progbits
