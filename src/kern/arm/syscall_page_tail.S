/* The stubs of the system-call page (user address 0xfffff000), from page
 * offset 0xf00 to the end; the kernel copies them there and fills the rest
 * of the page with breakpoints. Position-independent: only the relative
 * layout matters. */

	.arch armv7-a
	.arm
	.syntax unified

#define BKPT_INSN 0xe1200070
#define TAIL_START 0xf00
#define UTCB_MR0 0
#define UTCB_MR1 4
#define THREAD_OP_SET_TPIDRURO 16

/* Breakpoints up to the given page offset. */
.macro FILL_TO offset
	.fill	((\offset - TAIL_START) - (. - syscall_page_tail)) / 4, 4, BKPT_INSN
.endm

	.section .rodata.syscall_page_tail, "a"
	.balign 4
	.global syscall_page_tail, syscall_page_tail_end
syscall_page_tail:

/* 0xf00: the UTCB address (TPIDRURW) in r0. */
	mrc	p15, 0, r0, c13, c0, 2
	mov	pc, lr

/* 0xf40: full-system data memory barrier. */
	FILL_TO 0xf40
	dmb	sy
	mov	pc, lr

/* 0xf80: set the user read-only thread-ID register to r0 through the
 * thread protocol: a call to the calling thread itself with opcode 16 and
 * the value in the message registers, by the kernel's system call 0. */
	FILL_TO 0xf80
	push	{r4, r5, lr}
	mrc	p15, 0, r4, c13, c0, 2
	str	r0, [r4, #UTCB_MR1]
	mov	r0, #THREAD_OP_SET_TPIDRURO
	str	r0, [r4, #UTCB_MR0]
	ldr	r0, set_tls_tag
	movw	r2, #0xf803             /* selector: the calling thread, call */
	movt	r2, #0xffff
	mov	r3, #0                  /* timeouts: never */
	mov	r5, #0                  /* system call 0: invoke */
	svc	#0
	pop	{r4, r5, pc}

/* 0xfb0: the message tag: thread protocol -12, two words. */
	FILL_TO 0xfb0
set_tls_tag:
	.word	0xfff40002

	FILL_TO 0x1000
syscall_page_tail_end:

	.section .note.GNU-stack, "", %progbits
