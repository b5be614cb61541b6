/* The way a new thread first leaves the kernel. */

	.arch armv7ve
	.arm
	.syntax unified

	.text
/* [[noreturn]] void thread_user_exit(Trap_state *ts): loads the user
 * registers of the trap frame at ts and returns to user level. */
	.global thread_user_exit
	.type thread_user_exit, %function
thread_user_exit:
	mov	sp, r0
	add	sp, sp, #8              /* pfa and err */
	pop	{r0-r12}
	b	return_to_user

	.section .note.GNU-stack, "", %progbits
