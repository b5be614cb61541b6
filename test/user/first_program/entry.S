/* The program's entry: in the benchmark build the instructions since the
 * root task's Loader::start are read first, before the C library's start. */
#include "kern/test_debug_svc.h"

	.syntax unified
	.arm
	.text
	.global first_program_entry
first_program_entry:
	svc	#TEST_SVC_READ
	ldr	r1, =first_instruction_count
	str	r0, [r1]
	b	_start
	.ltorg

	.bss
	.balign 4
	.global first_instruction_count
first_instruction_count:
	.space	4

	.section .note.GNU-stack, "", %progbits
