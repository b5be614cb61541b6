/* Supervisor calls with a number that is no system call (2, with r7 not the
 * user libraries' flush call), from ARM and from Thumb code. The kernel
 * turns each into an exception at the svc, which for the root pager stops
 * the system; the label <name>_svc on the instruction says where it must
 * point. */

	.arch armv7-a
	.syntax unified
	.text

.macro NO_SYSCALL name
	.global \name, \name\()_svc
	.type \name, %function
\name:
	push	{r4-r7, lr}
	mov	r5, #2
	mov	r7, #0
\name\()_svc:
	svc	#0
	pop	{r4-r7, pc}
.endm

	.arm
	NO_SYSCALL no_syscall_arm

	.thumb
	.thumb_func
	NO_SYSCALL no_syscall_thumb

	.section .note.GNU-stack, "", %progbits
