// Where a signal handler runs from: the loader calls it through r12 (its
// low bit choosing the instruction set) with sp at the signal's frame.
// When the handler returns, the thread puts back the frame's message
// registers and mask itself and, unless that made a signal deliverable,
// its registers, pc and flags at once. What it cannot restore itself (an
// IT block, or a thread that shares no words with the loader) and what
// needs delivery ends in an instruction no user program may execute,
// whose exception at exactly rilo_signal_return the loader takes for the
// handler's return; it restores the thread from the frame. A thread that
// wants its deliverable signals now calls rilo_signal_delivery like a
// function: the loader delivers them and lets it go on at lr.
//
// The loader may interrupt the thread anywhere here for a further signal:
// its frame goes below sp, which stays at this frame until the last
// instruction loads every register at once.

.syntax unified
.arm
.text

// The frame as the loader writes it.
.equ Frame_regs, 32             // r0 to r14, then pc and cpsr
.equ Frame_pc, 92
.equ Frame_cpsr, 96
.equ Frame_mask, 104
.equ Frame_utcb, 752
.equ Utcb_saved_bytes, 512
.equ Utcb_signal_state, 0x1f0   // the words the thread shares with the loader
.equ Shared_raised, 8
.equ Shared_pending, 12         // the thread's own pending set and the program's
.equ Psr_thumb, 0x20
.equ Psr_it_low, 0xfc00         // the IT bits, in two parts
.equ Psr_it_high, 0x06000000
.equ Sig_kill_bit, 0x100       // signals 9 and 19 are never blocked
.equ Sig_stop_bit, 0x40000

.global rilo_signal_trampoline
.global rilo_signal_return
.type rilo_signal_trampoline, %function
rilo_signal_trampoline:
	blx r12
	mrc p15, 0, r4, c13, c0, 2              // the UTCB
	add r0, sp, #Frame_utcb
	mov r1, r4
	mov r2, #Utcb_saved_bytes
1:	ldmia r0!, {r3, r5-r11}
	stmia r1!, {r3, r5-r11}
	subs r2, r2, #32
	bne 1b
	ldr r5, [r4, #Utcb_signal_state]
	cmp r5, #0
	beq rilo_signal_return
	ldr r0, [sp, #Frame_cpsr]
	tst r0, #Psr_it_low
	tsteq r0, #Psr_it_high
	bne rilo_signal_return
	ldrd r2, r3, [sp, #Frame_mask]
	bic r2, r2, #Sig_kill_bit
	bic r2, r2, #Sig_stop_bit
	strd r2, r3, [r5]
	// The mask is stored before the pending sets are read: the loader
	// makes a signal pending before it reads the mask.
	dmb ish
	ldr r6, [r5, #Shared_raised]
	ldr r7, [r5, #Shared_pending]
	ldr r8, [r5, #Shared_pending + 4]
	ldrd r10, r11, [r7]
	orr r6, r6, r10
	mov r7, r11
	ldrd r10, r11, [r8]
	orr r6, r6, r10
	orr r7, r7, r11
	bic r6, r6, r2
	bic r7, r7, r3
	orrs r6, r6, r7
	bne rilo_signal_return
	ldr r1, [sp, #Frame_pc]
	tst r0, #Psr_thumb
	orrne r1, r1, #1
	str r1, [sp, #Frame_pc]
	msr APSR_nzcvqg, r0
	add r0, sp, #Frame_regs
	ldm r0, {r0-r15}
rilo_signal_return:
	udf #0
.size rilo_signal_trampoline, . - rilo_signal_trampoline

.global rilo_signal_delivery
.type rilo_signal_delivery, %function
rilo_signal_delivery:
	udf #1
.size rilo_signal_delivery, . - rilo_signal_delivery

.section .note.GNU-stack, "", %progbits
