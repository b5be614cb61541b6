/* Entries of the vCPU monitor: the root pager's first thread, the second
 * vCPU's thread, and the upcall handler both vCPUs enter with their vCPU
 * state's address in r0 on the stack the state names. */

	.arch armv7-a
	.arm
	.syntax unified

#include "kern/test_debug_svc.h"

	.section .text.start, "ax"
	.global _start
_start:
	ldr	sp, =main_stack_top
	bl	monitor_main
	mov	r0, #1                  /* it never returns: a failed run */
	svc	#TEST_SVC_END
	b	.

	.global second_entry
second_entry:
	bl	second_main
	b	.

	.global sender_entry
sender_entry:
	bl	sender_main
	b	.

	.global waiting_sender_entry
waiting_sender_entry:
	bl	waiting_sender_main
	b	.

	.global listener_entry
listener_entry:
	bl	listener_main
	b	.

	.global irqs_off_entry
irqs_off_entry:
	bl	irqs_off_main
	b	.

	.global upcall_entry
upcall_entry:
	bl	monitor_upcall
	b	.

	.bss
	.balign 8
	.space	0x1000
main_stack_top:

	.section .note.GNU-stack, "", %progbits
