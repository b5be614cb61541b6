/* Entry of the stand-in root task: no stack yet. Its first instruction
 * fetch is already a page fault that its pager serves. */

	.arch armv7-a
	.arm
	.syntax unified

#include "kern/test_debug_svc.h"

	.section .text.start, "ax"
	.global _start
_start:
	ldr	sp, =_stack_top
	bl	root_task_main
	mov	r0, #0                  /* the run ends well */
	svc	#TEST_SVC_END
	b	.
	.ltorg

	.section .note.GNU-stack, "", %progbits
