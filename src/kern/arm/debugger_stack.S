/* The debugger runs on a stack of its own for the outermost trap. */

	.arch armv7ve
	.arm
	.syntax unified
	.text

/* int call_on_debugger_stack(Trap_state *ts, unsigned cpu,
 *                            int (*hook)(Trap_state *, unsigned), Address top):
 * hook(ts, cpu) on the stack below top, back on the caller's stack after. */
	.global call_on_debugger_stack
	.type call_on_debugger_stack, %function
call_on_debugger_stack:
	push	{r4, lr}
	mov	r4, sp
	mov	sp, r3
	blx	r2
	mov	sp, r4
	pop	{r4, pc}
