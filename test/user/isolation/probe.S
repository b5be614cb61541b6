/* Accesses whose faults the host skips, and the code of the thread whose
 * exceptions the suite answers itself. */

	.arch armv7-a
	.arm
	.syntax unified

	.text

/* Mword probe_read(Mword addr): the word at addr, or the host's marker. */
	.global probe_read
probe_read:
	mov	r1, r0
	ldr	r0, [r1]
	bx	lr

/* Mword probe_write(Mword addr, Mword value): addr, or the host's marker. */
	.global probe_write
probe_write:
	str	r1, [r0]
	bx	lr

/* The exception thread: an undefined instruction, then, once the reply
 * moved it on, its status register in r1 and another undefined one. */
	.global exc_thread, exc_thread_report, exc_thread_spin
exc_thread:
	udf	#0
exc_thread_report:
	mrs	r1, cpsr
	udf	#1
	b	exc_thread
exc_thread_spin:
	b	exc_thread_spin

	.section .note.GNU-stack, "", %progbits
