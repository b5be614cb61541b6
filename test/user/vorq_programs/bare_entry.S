/* The entry of the position-independent test programs: bare_main gets the
 * entry stack (argument count first) and its own load address. */
.syntax unified
.arm
.text
.global _start
.type _start, %function
_start:
	mov r0, sp
	adr r1, _start
	bl bare_main
	udf #0
.size _start, . - _start

/* Leaves for entry with the stack as it was at _start. */
.global bare_jump
.type bare_jump, %function
bare_jump:
	mov sp, r0
	mov r0, #0
	bx r1
.size bare_jump, . - bare_jump

	.section .note.GNU-stack, "", %progbits
