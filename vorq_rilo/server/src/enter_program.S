// The last step of loading: onto the program's stack, off the loader's,
// and into the program with r0 = 0. r0 the program's stack pointer, r1
// its first instruction.

.syntax unified
.arm
.text
.global rilo_enter_program
.type rilo_enter_program, %function
rilo_enter_program:
	mov sp, r0
	mov r4, r1
	mov r5, r0
	bl rilo_leave_loader_stack
	mov sp, r5
	mov r0, #0
	mov fp, #0
	mov lr, #0
	bx r4
.size rilo_enter_program, . - rilo_enter_program

.section .note.GNU-stack, "", %progbits
