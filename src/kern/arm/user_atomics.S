/* The atomic-operations page, mapped read-only and executable at user
 * address 0xffffe000 of every task. Each routine follows the procedure-call
 * standard and issues no barrier; the exclusive monitor makes it atomic
 * against other CPUs. */

	.arch armv7-a
	.arm
	.syntax unified

	.section .text.user_atomics, "ax"
	.balign 4096
	.global user_atomics_page
user_atomics_page:

/* user_atomic_add(word address, value): the new value. */
	.global user_atomic_add
	.type user_atomic_add, %function
user_atomic_add:
1:	ldrex	r2, [r0]
	add	r2, r2, r1
	strex	r3, r2, [r0]
	cmp	r3, #0
	bne	1b
	mov	r0, r2
	mov	pc, lr

/* user_atomic_cmpxchg(word address, expected, new): 1 when replaced, 0 when
 * the word held another value (then unchanged). */
	.org	user_atomics_page + 0x100
	.global user_atomic_cmpxchg
	.type user_atomic_cmpxchg, %function
user_atomic_cmpxchg:
1:	ldrex	r3, [r0]
	cmp	r3, r1
	bne	2f
	strex	r12, r2, [r0]
	cmp	r12, #0
	bne	1b
	mov	r0, #1
	mov	pc, lr
2:	clrex
	mov	r0, #0
	mov	pc, lr

/* user_atomic_xchg(word address, new): the old value. */
	.org	user_atomics_page + 0x200
	.global user_atomic_xchg
	.type user_atomic_xchg, %function
user_atomic_xchg:
1:	ldrex	r2, [r0]
	strex	r3, r1, [r0]
	cmp	r3, #0
	bne	1b
	mov	r0, r2
	mov	pc, lr

	.org	user_atomics_page + 0x1000

	.section .note.GNU-stack, "", %progbits
