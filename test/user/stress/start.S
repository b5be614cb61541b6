/* Entries of the stress program. The driver starts as the root pager:
 * no stack yet, and its faults are served one to one. A hostile thread
 * starts with its stack pointer at the top of its page, whose base holds
 * its state; its code is mapped into its task apart from the driver's. */

	.arch armv7-a
	.arm
	.syntax unified

#include "kern/test_debug_svc.h"

	.section .text.start, "ax"
	.global _start
_start:
	ldr	sp, =_stack_top
	bl	stress_main
	mov	r0, #0                  /* the run ends well */
	svc	#TEST_SVC_END
	b	.
	.ltorg

/* The keeper: a second thread of the driver below everybody, so that the
 * CPU never idles while the driver sleeps between its looks at the
 * hostile threads (a test build ends at idle). It needs no stack. */
	.global keeper_spin
keeper_spin:
	b	keeper_spin

/* Threads of the driver's own task for the regression cases, their stack
 * pointers set by their start. */
	.global grace_waiter_entry
grace_waiter_entry:
	bl	grace_waiter_main
	b	.

	.global taken_client_entry
taken_client_entry:
	bl	taken_client_main
	b	.

	.section .hostile_entry, "ax"
	.global hostile_entry
hostile_entry:
	sub	r0, sp, #1
	lsr	r0, r0, #12
	lsl	r0, r0, #12             /* the base of its page */
	bl	hostile_thread_main
	b	.

	.section .note.GNU-stack, "", %progbits
