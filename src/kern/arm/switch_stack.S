/* The stack exchange of the context switch, and the first entry onto a
 * kernel thread's stack. */

	.arch armv7ve
	.arm
	.syntax unified

#include "kern/arm/trap_entry_layout.h"

	.text
/* void switch_stack(Address *save_sp, Address new_sp, Context *from):
 * leaves the resume point and the callee-saved registers on the current
 * stack, saves the stack pointer in *save_sp, continues on new_sp, runs
 * context_switch_in(from) there and resumes at the word new_sp points to.
 * A context switched away from resumes by returning from this call; a new
 * one resumes where its creator pointed the word. */
	.global switch_stack
	.type switch_stack, %function
switch_stack:
	adr	r3, switch_resume
	push	{r3-r11, lr}         /* the resume point lowest, as pop {pc} takes it */
	str	sp, [r0]
	mov	sp, r1
	mov	r4, sp
	bic	sp, sp, #7
	mov	r0, r2
	bl	context_switch_in
	mov	sp, r4
	pop	{pc}
/* Where a context that one of the switches left resumes (also
 * switch_stack_exit's, vectors.S). */
	.global switch_resume
switch_resume:
	pop	{r4-r11, pc}

/* void switch_stack_direct(Address *save_sp, Address new_sp): the same
 * without the call on the new stack. */
	.global switch_stack_direct
	.type switch_stack_direct, %function
switch_stack_direct:
	adr	r3, switch_resume
	push	{r3-r11, lr}         /* the resume point lowest, as pop {pc} takes it */
	str	sp, [r0]
	mov	sp, r1
	pop	{pc}

/* [[noreturn]] void call_on_stack(Address sp, void (*fn)(void *), void *arg) */
	.global call_on_stack
	.type call_on_stack, %function
call_on_stack:
	mov	sp, r0
	mov	r0, r2
	blx	r1
2:	wfe
	b	2b

	.section .note.GNU-stack, "", %progbits
