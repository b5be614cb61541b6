// The entry of every user program. The loader leaves the stack as the
// C library expects it: argument count, arguments, environment, aux vector.
// The frame and link registers start at 0 so that a backtrace ends here.

.syntax unified
.arm
.text
.global _start
.type _start, %function
_start:
	mov fp, #0
	mov lr, #0
	mov r0, sp
	ldr r1, =main
	bic sp, sp, #15
	bl q7_program_start
	udf #0
.size _start, . - _start

.section .note.GNU-stack, "", %progbits
