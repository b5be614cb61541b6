// Where a signal handler runs from: the loader calls it through r12 (its
// low bit choosing the instruction set), and its return ends in an
// instruction no user program may execute, whose exception at exactly
// this address the loader takes for the handler's return. A thread that
// wants its deliverable signals now calls rilo_signal_delivery like a
// function: the loader delivers them and lets it go on at lr.

.syntax unified
.arm
.text
.global rilo_signal_trampoline
.global rilo_signal_return
.type rilo_signal_trampoline, %function
rilo_signal_trampoline:
	blx r12
rilo_signal_return:
	udf #0
.size rilo_signal_trampoline, . - rilo_signal_trampoline

.global rilo_signal_delivery
.type rilo_signal_delivery, %function
rilo_signal_delivery:
	udf #1
.size rilo_signal_delivery, . - rilo_signal_delivery

.section .note.GNU-stack, "", %progbits
