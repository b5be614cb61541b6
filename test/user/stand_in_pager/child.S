/* The code of the thread the stand-in starts in a task of its own making:
 * one page, mapped there at another address, so it refers to nothing
 * outside itself. It calls capability slot 5 of its task (a gate) with
 * one word, then sleeps, waiting for a message from itself. */

	.arch armv7-a
	.arm
	.syntax unified

	.section .text.child, "ax"
	.balign 4096
	.global child_page
child_page:
	mrc	p15, 0, r1, c13, c0, 2  /* the UTCB */
	movw	r0, #0x1234
	movt	r0, #0xc0de
	str	r0, [r1]                /* MR0 */
	mov	r0, #1                  /* tag: one word */
	movw	r2, #0x5003             /* call slot 5 */
	mov	r3, #0                  /* no timeouts */
	mov	r4, #0
	mov	r5, #0                  /* invoke */
	svc	#0
1:	mov	r0, #0
	movw	r2, #0x802              /* receive from itself: sleep */
	mov	r3, #0
	mov	r5, #0
	svc	#0
	b	1b
	.balign 4096

	.section .note.GNU-stack, "", %progbits
