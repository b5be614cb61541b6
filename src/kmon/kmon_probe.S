/* The debugger's guarded accesses: each is one load or store at a known
 * address that the kernel's fault handler skips when it aborts (memory no
 * device answers), clearing kmon_probe_pc to tell the caller. */

	.arch armv7ve
	.arm
	.syntax unified
	.text

.macro PROBE name, insn
	.global kmon_probe_\name
	.type kmon_probe_\name, %function
	.global kmon_probe_\name\()_insn
kmon_probe_\name:
kmon_probe_\name\()_insn:
	\insn
	bx	lr
.endm

/* r0: the address; r1: the value to store. Loads return the value. */
	PROBE load8, "ldrb r0, [r0]"
	PROBE load32, "ldr r0, [r0]"
	PROBE store8, "strb r1, [r0]"
	PROBE store32, "str r1, [r0]"
