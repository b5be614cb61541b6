/* User programs of the IPC board test, copied to one code page of each of
 * its two tasks. Each program finds its UTCB in sp (they keep no stack)
 * and writes what it saw into its task's data page; offsets from
 * test_ipc_programs are their entry points. */

#ifdef Q7_TEST_BUILD

#define DATA		0x00200000	/* results, one area per program */
#define PAGER_PAGE	0x00280000	/* the page the pager maps */
#define FAULT_PAGE	0x00400000	/* unmapped in the client's task */
#define UTCB_ERROR	0x1ec

#define SLOT_ECHO	1
#define SLOT_IDLE	2
#define SLOT_MUTE	3
#define SLOT_RECV	4
#define SLOT_SEM	6
#define SLOT_IRQ	7
#define TAG_SEM_DOWN	0xffec0001	/* semaphore protocol, one word: Down */
#define TAG_FPU		0x1000			/* the sender's FPU state goes along */
#define TAG_SCHEDULE	0x2000			/* no direct hand-over */
#define BR0_ACCEPT_FPU	0x01000000

#define SEL_CALL(s)	(((s) << 12) | 3)
#define SEL_SEND(s)	(((s) << 12) | 1)
#define SEL_RECEIVE(s)	(((s) << 12) | 2)
#define SEL_OPEN_WAIT	0x806		/* self, receive, open wait */
#define SEL_SLEEP	0x802		/* self, closed receive: nobody sends */
#define SEL_REPLY_WAIT	0xf
#define SEL_REPLY	0x9

/* One invocation; r0 and r4 come back, everything else stays. */
.macro INVOKE tag, sel, timeouts, label=0
	ldr	r0, =\tag
	ldr	r2, =\sel
	ldr	r3, =\timeouts
	ldr	r4, =\label
	mov	r5, #0
	svc	#0
.endm

/* Stores the result tag and the IPC error word at r9 + off, off + 4. */
.macro RESULT off
	str	r0, [r9, #\off]
	ldr	r1, [r8, #UTCB_ERROR]
	str	r1, [r9, #(\off + 4)]
	mov	r1, #0
	str	r1, [r8, #UTCB_ERROR]
.endm

	.section .rodata.test_ipc_programs, "a"
	.balign 4
	.global test_ipc_programs, test_ipc_programs_end
	.global test_ipc_client, test_ipc_echo, test_ipc_idle, test_ipc_mute
	.global test_ipc_pager, test_ipc_receiver, test_ipc_sender, test_ipc_fpu_sleeper
	.global test_ipc_sem_waiter, test_ipc_fpu_client, test_ipc_fpu_echo
	.global test_ipc_taker, test_ipc_party
	.global test_ipc_spinner, test_ipc_fpu_timed_sleeper, test_ipc_endless_spinner
	.global test_ipc_fpu_taker, test_ipc_fpu_giver, test_ipc_irq_counter
test_ipc_programs:

/* The client: a call, sends that time out, a call whose reply comes too
 * late, two sleeps, two page faults and an undefined instruction. */
test_ipc_client:
	mov	r8, sp
	ldr	r9, =DATA
	mov	r1, #41
	str	r1, [r8]
	INVOKE	1, SEL_CALL(SLOT_ECHO), 0
	str	r0, [r9, #0]
	ldr	r1, [r8]
	str	r1, [r9, #4]
	INVOKE	0, SEL_SEND(SLOT_IDLE), 0x04000000	/* send timeout 0x0400 */
	RESULT	8
	INVOKE	0, SEL_SEND(SLOT_IDLE), 0x03e80000	/* 1000 us */
	RESULT	16
	INVOKE	0, SEL_CALL(SLOT_MUTE), 0x000003e8	/* receive within 1000 us */
	RESULT	24
	mrrc	p15, 1, r6, r7, c14			/* virtual count before */
	str	r6, [r9, #32]
	INVOKE	0, SEL_SLEEP, 0x000007e8		/* 1000 << 1 = 2000 us */
	RESULT	40
	mrrc	p15, 1, r6, r7, c14
	str	r6, [r9, #36]
	ldr	r6, [r9, #0xf0]				/* kernel clock at the start */
	ldr	r7, [r9, #0xf4]
	ldr	r1, =20000
	adds	r6, r6, r1
	adc	r7, r7, #0
	str	r6, [r8, #0x114]			/* absolute timeout index 4 */
	str	r7, [r8, #0x118]
	INVOKE	0, SEL_SLEEP, 0x00008004
	RESULT	48
	mrrc	p15, 1, r6, r7, c14
	str	r6, [r9, #56]
	ldr	r2, =FAULT_PAGE
	ldr	r1, [r2]				/* not mapped: the pager maps it read-only */
	str	r1, [r9, #64]
	ldr	r1, =0xc0ffee01
	str	r1, [r2]				/* read-only: the pager makes it writable */
	ldr	r1, [r2]
	str	r1, [r9, #68]
	mov	r0, #0
	.word	0xe7f000f7				/* undefined: the handler skips it, r0 set */
	str	r0, [r9, #72]
	mov	r1, #1
	str	r1, [r9, #0xfc]
	INVOKE	0, SEL_SLEEP, 0

/* Replies to every call with its first word plus one. */
test_ipc_echo:
	mov	r8, sp
	INVOKE	0, SEL_OPEN_WAIT, 0
1:	ldr	r1, [r8]
	add	r1, r1, #1
	str	r1, [r8]
	INVOKE	1, SEL_REPLY_WAIT, 0
	b	1b

/* Never receives from anybody. */
test_ipc_idle:
	INVOKE	0, SEL_SLEEP, 0

/* Takes one call and replies after the caller gave up. */
test_ipc_mute:
	mov	r8, sp
	ldr	r9, =DATA + 0x100
	INVOKE	0, SEL_OPEN_WAIT, 0
	INVOKE	0, SEL_SLEEP, 0x00000e71		/* 625 << 3 = 5000 us */
	mov	r1, #0
	str	r1, [r8, #UTCB_ERROR]
	INVOKE	0, SEL_REPLY, 0
	RESULT	0
	INVOKE	0, SEL_SLEEP, 0

/* Pager and exception handler of the client: the first fault gets its
 * page read-only, the second writable, the exception comes back with r0
 * set and the pc past the instruction. */
test_ipc_pager:
	mov	r8, sp
	ldr	r9, =DATA + 0x200
	ldr	r1, =0xfeed0001
	ldr	r2, =PAGER_PAGE
	str	r1, [r2]
	INVOKE	0, SEL_OPEN_WAIT, 0
	str	r0, [r9, #0]
	ldr	r1, [r8]
	str	r1, [r9, #4]
	ldr	r1, [r8, #4]
	str	r1, [r9, #8]
	ldr	r6, =(PAGER_PAGE | 0x10 | (12 << 6) | 4)	/* read */
	bl	map_reply
	str	r0, [r9, #12]
	ldr	r1, [r8]
	str	r1, [r9, #16]
	ldr	r6, =(PAGER_PAGE | 0x10 | (12 << 6) | 7)	/* read, write, execute */
	bl	map_reply
	str	r0, [r9, #20]
	ldr	r1, [r8, #4]
	str	r1, [r9, #24]
	ldr	r1, [r8, #72]
	str	r1, [r9, #28]
	add	r1, r1, #4
	str	r1, [r8, #72]				/* MR18: pc */
	ldr	r1, =0x1234abcd
	str	r1, [r8, #8]				/* MR2: r0 */
	INVOKE	22, SEL_REPLY_WAIT, 0

/* Replies to the page fault in MR0 with the flexpage in r6, mapped at the
 * faulting page, and waits for the next message. */
map_reply:
	ldr	r1, [r8]
	lsr	r1, r1, #12
	lsl	r1, r1, #12
	orr	r1, r1, #8				/* map item, send base: the fault */
	str	r1, [r8]
	str	r6, [r8, #4]
	mov	r10, lr
	INVOKE	0x40, SEL_REPLY_WAIT, 0			/* one item */
	bx	r10

/* Sleeps while the senders queue, then receives three messages in the
 * order the kernel hands them out. */
test_ipc_receiver:
	mov	r8, sp
	ldr	r9, =DATA + 0x300
	INVOKE	0, SEL_SLEEP, 0x00001271		/* 625 << 4 = 10000 us */
	mov	r6, #0
1:	INVOKE	0, SEL_OPEN_WAIT, 0
	str	r4, [r9, r6]
	add	r6, r6, #4
	cmp	r6, #12
	bne	1b
	INVOKE	0, SEL_SLEEP, 0

/* Sends its label (r4 at entry: its UTCB's word 0) to the receiver. */
test_ipc_sender:
	mov	r8, sp
	ldr	r7, [r8]
	ldr	r0, =0
	ldr	r2, =SEL_SEND(SLOT_RECV)
	ldr	r3, =0
	mov	r4, r7
	mov	r5, #0
	svc	#0
	INVOKE	0, SEL_SLEEP, 0
	.ltorg

/* Takes the FPU for a register of its own and sleeps owning it. */
	.fpu	neon-vfpv4
test_ipc_fpu_sleeper:
	vmov	d0, r0, r0
	INVOKE	0, SEL_SLEEP, 0

/* Waits on the semaphore without a timeout; should the wait end, the
 * result tag goes to its data word and the program sleeps. */
test_ipc_sem_waiter:
	ldr	r9, =DATA + 0x400
	mov	r1, #0
	str	r1, [sp]
	INVOKE	TAG_SEM_DOWN, SEL_CALL(SLOT_SEM), 0
	str	r0, [r9]
	mov	r1, #1
	str	r1, [r9, #4]
	INVOKE	0, SEL_SLEEP, 0
	.ltorg

/* Calls the echo of the other task five times, each call and reply a
 * hand-over between the tasks, with a thread register and an FPU register
 * of its own set: three calls of one word, then one that carries the FPU
 * state and one with the schedule bit. After each call it records the
 * result tag, the word that came back, the thread register and the FPU
 * register. */
test_ipc_fpu_client:
	mov	r8, sp
	ldr	r9, =DATA + 0x500
	ldr	r1, =0xc11e0001
	mcr	p15, 0, r1, c13, c0, 2			/* TPIDRURW */
	ldr	r1, =0xc11e0d00
	vmov	d0, r1, r1
	mov	r6, #0
1:	lsr	r1, r6, #4
	str	r1, [r8]
	adr	r0, hand_over_tags
	ldr	r0, [r0, r6, lsr #2]
	ldr	r2, =SEL_CALL(SLOT_ECHO)
	mov	r3, #0
	mov	r4, #0
	mov	r5, #0
	svc	#0
	ldr	r1, [r8]
	mrc	p15, 0, r2, c13, c0, 2
	vmov	r3, r7, d0
	add	r10, r9, r6
	stm	r10, {r0-r3}
	add	r6, r6, #16
	cmp	r6, #80
	bne	1b
	mov	r1, #1
	str	r1, [r9, #-0x404]			/* DATA + 0xfc: done */
	INVOKE	0, SEL_SLEEP, 0
hand_over_tags:
	.word	1, 1, 1, 1 | TAG_FPU, 1 | TAG_SCHEDULE

/* The echo of the calls above, with its own thread and FPU registers, which
 * takes the FPU state of a message that carries it: it records them at
 * each call it gets, and replies with the word plus one. */
test_ipc_fpu_echo:
	mov	r8, sp
	ldr	r9, =DATA + 0x500
	ldr	r1, =0x5e7e0001
	mcr	p15, 0, r1, c13, c0, 2
	ldr	r1, =0x5e7e0d00
	vmov	d0, r1, r1
	ldr	r1, =BR0_ACCEPT_FPU
	str	r1, [r8, #0x100]
	mov	r6, #0
	INVOKE	0, SEL_OPEN_WAIT, 0
1:	ldr	r1, [r8]
	add	r1, r1, #1
	str	r1, [r8]
	mrc	p15, 0, r2, c13, c0, 2
	vmov	r3, r7, d0
	and	r6, r6, #0x38
	add	r10, r9, r6
	stm	r10, {r2-r3}
	add	r6, r6, #8
	INVOKE	1, SEL_REPLY_WAIT, 0
	b	1b
	.ltorg

/* Takes one call and never answers it. */
test_ipc_taker:
	INVOKE	0, SEL_OPEN_WAIT, 0
	INVOKE	0, SEL_SLEEP, 0

/* Makes the one invocation its UTCB words 60 and 61 name (selector, tag;
 * MR0 is the message) with no timeout; at the address in word 62 it
 * stores the result tag, the IPC error word, the label and a done word,
 * then sleeps. */
test_ipc_party:
	mov	r8, sp
	ldr	r9, [r8, #0xf8]
	ldr	r0, [r8, #0xf4]
	ldr	r2, [r8, #0xf0]
	mov	r3, #0
	mov	r4, #0
	mov	r5, #0
	svc	#0
	str	r4, [r9, #8]
	RESULT	0
	mov	r1, #1
	str	r1, [r9, #12]
	INVOKE	0, SEL_SLEEP, 0
	.ltorg

/* Counts in its data word up to SPIN_ROUNDS without entering the kernel,
 * then marks the end and sleeps: a thread that is running whenever it is
 * looked at. */
#define SPIN_ROUNDS	4000000
test_ipc_spinner:
	ldr	r9, =DATA + 0x600
	ldr	r2, =SPIN_ROUNDS
	mov	r1, #0
1:	add	r1, r1, #1
	str	r1, [r9]
	cmp	r1, r2
	blo	1b
	mov	r1, #1
	str	r1, [r9, #4]
	INVOKE	0, SEL_SLEEP, 0

/* Counts in its data word for ever, without entering the kernel. */
test_ipc_endless_spinner:
	ldr	r9, =DATA + 0x800
	mov	r1, #0
1:	add	r1, r1, #1
	str	r1, [r9]
	b	1b

/* Owns its CPU's FPU with a register of its own loaded, then takes one
 * message in an open wait that accepts FPU state; records the register as
 * it finds it afterwards, the result tag and the end. */
test_ipc_fpu_taker:
	mov	r8, sp
	ldr	r9, =DATA + 0xa00
	ldr	r1, =0x7a4e0001
	ldr	r2, =0x7a4e0002
	vmov	d0, r1, r2
	ldr	r1, =BR0_ACCEPT_FPU
	str	r1, [r8, #0x100]
	INVOKE	0, SEL_OPEN_WAIT, 0
	str	r0, [r9, #8]
	vmov	r1, r2, d0
	str	r1, [r9]
	str	r2, [r9, #4]
	mov	r1, #1
	str	r1, [r9, #12]
	INVOKE	0, SEL_SLEEP, 0

/* Loads an FPU register and sends its FPU state to the thread in its
 * echo slot; records the result tag. */
test_ipc_fpu_giver:
	ldr	r9, =DATA + 0xa10
	ldr	r1, =0x61fe0001
	ldr	r2, =0x61fe0002
	vmov	d0, r1, r2
	INVOKE	TAG_FPU, SEL_SEND(SLOT_ECHO), 0
	str	r0, [r9]
	mov	r1, #1
	str	r1, [r9, #4]
	INVOKE	0, SEL_SLEEP, 0
	.ltorg

/* Loads an FPU register, which makes it the FPU's owner, sleeps 20 ms and
 * then records the sleep's result, the virtual counts around it and the
 * register as it found it after the sleep. */
test_ipc_fpu_timed_sleeper:
	mov	r8, sp
	ldr	r9, =DATA + 0x700
	ldr	r1, =0x5eed0001
	ldr	r2, =0x5eed0002
	vmov	d0, r1, r2
	mrrc	p15, 1, r6, r7, c14
	str	r6, [r9, #8]
	INVOKE	0, SEL_SLEEP, 0x00001671		/* 625 << 5 = 20000 us */
	RESULT	0
	mrrc	p15, 1, r6, r7, c14
	str	r6, [r9, #12]
	vmov	r1, r2, d0
	str	r1, [r9, #16]
	str	r2, [r9, #20]
	mov	r1, #1
	str	r1, [r9, #24]
	INVOKE	0, SEL_SLEEP, 0
	.ltorg

/* Receives the interrupts of the IRQ object in its slot for ever: counts
 * them in its data word and keeps the last label and result tag after it. */
test_ipc_irq_counter:
	mov	r8, sp
	ldr	r9, =DATA + 0xb00
	mov	r6, #0
1:	INVOKE	0, SEL_RECEIVE(SLOT_IRQ), 0
	add	r6, r6, #1
	str	r4, [r9, #4]
	str	r0, [r9, #8]
	str	r6, [r9]
	b	1b
	.ltorg
test_ipc_programs_end:

#endif

	.section .note.GNU-stack, "", %progbits
