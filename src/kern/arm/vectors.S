/* The HYP vector table and the entry and exit code around every kernel
 * entry. The trap frame, lowest address first: pfa, err, r0-r12, then the
 * return frame sp, lr, km_lr, pc, psr (20 words). */

	.arch armv7ve
	.arch_extension virt
	.arm
	.syntax unified

#include "kern/arm/trap_entry_layout.h"

#define RF_SP 0
#define RF_LR 4
#define RF_KM_LR 8
#define RF_PC 12
#define RF_PSR 16
#define RETURN_FRAME_SIZE 20
#define GPR_SIZE 52                     /* r0-r12 */
#define PFA_ERR_SIZE 8
#define ERR_KDEBUG 0xcc000000
#define ERR_EXCEPTION_TRIGGER 0xf8000000

	.section .text.hyp_vectors, "ax"
	.align 5
	.global hyp_vector_base
hyp_vector_base:
	nop                             /* reserved in HYP */
	b	kfault_undef
	b	kfault_hvc
	b	kfault_prefetch
	b	kfault_data
	b	trap_entry
	b	irq_entry
	b	irq_entry

/* Saves lr, ELR_hyp, SPSR_hyp and SP_usr into a fresh return frame. HYP mode
 * has no banked lr: the one in use is that of USR/SYS mode. */
.macro SAVE_RETURN_FRAME
	sub	sp, sp, #RETURN_FRAME_SIZE
	clrex
	str	lr, [sp, #RF_LR]
	mrs	lr, ELR_hyp
	str	lr, [sp, #RF_PC]
	mrs	lr, spsr
	str	lr, [sp, #RF_PSR]
	mrs	lr, SP_usr
	str	lr, [sp, #RF_SP]
.endm

/* Reloads the banked registers from the return frame at sp and returns. */
.macro ERET_FROM_RETURN_FRAME
	cpsid	aif
	ldr	lr, [sp, #RF_PSR]
	msr	spsr_cxsf, lr
	ldr	lr, [sp, #RF_PC]
	msr	ELR_hyp, lr
	ldr	lr, [sp, #RF_SP]
	msr	SP_usr, lr
	ldr	lr, [sp, #RF_LR]
	add	sp, sp, #RETURN_FRAME_SIZE
	eret
.endm

/* The way back to user mode from a trap state at sp, r11 at its return
 * frame. */
.macro TRAP_EXIT
	cpsid	aif
	ldm	r11, {r1-r5}            /* sp, lr, km_lr, pc, psr */
	msr	SP_usr, r1
	mov	lr, r2
	msr	ELR_hyp, r4
	msr	spsr_cxsf, r5
	ldmdb	r11, {r0-r12}
	add	sp, sp, #(PFA_ERR_SIZE + GPR_SIZE + RETURN_FRAME_SIZE)
	eret
.endm

/* Calls \func with the stack aligned down to 8 bytes; the old stack pointer
 * is kept at the new top. */
.macro CALL_ALIGNED func
	mov	r12, sp
	tst	sp, #4
	subeq	sp, sp, #8
	subne	sp, sp, #4
	str	r12, [sp]
	bl	\func
	ldr	sp, [sp]
.endm

/* Every trap from a lower mode. The common system call, svc #0 with
 * number 0 or 1 from a thread on its home CPU in no state that the general
 * path must see, goes straight to its entry of sys_call_table; every other
 * trap to hyp_trap_dispatch. Both find the whole trap frame, with HSR in
 * err. r11 holds the return frame's address until the exit. A trap taken
 * to HYP mode keeps the interrupt masks of the user's psr, so the kernel
 * masks them itself: system calls run with interrupts disabled. The
 * exclusive monitor the user may have left open is cleared on each way:
 * by hyp_trap_dispatch's caller below and by the system calls themselves,
 * whose IPC hand-over clears it with its own exclusive stores. */
trap_entry:
	cpsid	i
	sub	sp, sp, #RETURN_FRAME_SIZE
	push	{r0-r12}
	mrs	r6, SP_usr
	mov	r7, lr
	mrs	r9, ELR_hyp
	mrs	r10, spsr
	add	r11, sp, #GPR_SIZE
	stm	r11, {r6-r10}           /* sp, lr, km_lr (r8: no kernel data), pc, psr */
	mrc	p15, 4, r12, c5, c2, 0  /* HSR */
	push	{r7, r12}               /* pfa (the user's lr: no kernel data), err */
#ifdef Q7_TEST_BUILD
	ldr	r7, =test_user_trap_hook  /* a test's hook sees every trap first */
	ldr	r7, [r7]
	cmp	r7, #0
	bne	trap_general
#endif
	/* Each test runs only while those before it held (eq); the user's
	 * r0-r5 are still in their registers. */
	bic	r7, r12, #HSR_IL
	cmp	r7, #HSR_SVC_IMM0
	bicseq	r7, r5, #SYSCALL_NR_LAST  /* r5 a system-call number */
	sub	r0, sp, #TRAP_STATE_IN_BLOCK  /* the thread at the block's base */
	ldrd	r2, r3, [r0, #CONTEXT_STATE]  /* state, cpu */
	ldr	r1, [r0, #CONTEXT_HOME_CPU]
	cmpeq	r1, r3                  /* on its home CPU */
	tsteq	r2, #THREAD_CANCEL
	tsteq	r2, #THREAD_ALIEN_OR_VCPU_USER
	bne	trap_general
	ldr	r1, =sys_call_table
	ldr	r1, [r1, r5, lsl #2]
	blx	r1
trap_exit:
	TRAP_EXIT

/* void switch_stack_exit(Address *save_sp, Address ts): switch_stack_direct
 * to a context that leaves the kernel at once, as the trap entry left its
 * stack for the exit: empty above the trap state ts, r11 at its return
 * frame. The exit follows in place. */
	.global switch_stack_exit
	.type switch_stack_exit, %function
switch_stack_exit:
	ldr	r3, =switch_resume
	push	{r3-r11, lr}         /* the resume point lowest, as pop {pc} takes it */
	str	sp, [r0]
	mov	sp, r1
	add	r11, sp, #TRAP_STATE_RETURN_FRAME
	TRAP_EXIT

/* [[noreturn]] void trap_state_exit(Trap_state *ts): the exit of the
 * running thread from its trap state ts, whatever its kernel stack holds
 * above it. */
	.global trap_state_exit
	.type trap_state_exit, %function
trap_state_exit:
	mov	sp, r0
	add	r11, sp, #TRAP_STATE_RETURN_FRAME
	TRAP_EXIT

trap_general:
	clrex
	mov	r0, r11
	bl	hyp_trap_dispatch
	b	trap_exit

.macro KERNEL_FAULT_ENTRY name, kind
\name:
	SAVE_RETURN_FRAME
	push	{r0-r12}
	sub	sp, sp, #PFA_ERR_SIZE
	mov	r0, #\kind
	mov	r1, sp
	CALL_ALIGNED handle_kernel_fault
	add	sp, sp, #PFA_ERR_SIZE
	cpsid	aif
	pop	{r0-r12}
	ERET_FROM_RETURN_FRAME
.endm

	KERNEL_FAULT_ENTRY kfault_undef, 0
	KERNEL_FAULT_ENTRY kfault_hvc, 1
	KERNEL_FAULT_ENTRY kfault_prefetch, 2
	KERNEL_FAULT_ENTRY kfault_data, 3

/* The interrupt handler must preserve r4-r11 itself. */
irq_entry:
	SAVE_RETURN_FRAME
	push	{r0-r3, r12}
	mov	r0, sp
	ldr	r1, =irq_handler_word
	ldr	r1, [r1]
	mov	r12, sp
	tst	sp, #4
	subeq	sp, sp, #8
	subne	sp, sp, #4
	str	r12, [sp]
	blx	r1
	ldr	sp, [sp]
	cpsid	aif
	pop	{r0-r3, r12}
	ERET_FROM_RETURN_FRAME

	.ltorg

	.data
	.global irq_handler_word
irq_handler_word:
	.word invalid_irq_handler

	.text
	.global set_irq_handler
	.type set_irq_handler, %function
set_irq_handler:
	ldr	r1, =irq_handler_word
	str	r0, [r1]
	dsb
	isb
	bx	lr

/* Exits to user level from a return frame at sp. */
	.global return_to_user
	.type return_to_user, %function
return_to_user:
	ERET_FROM_RETURN_FRAME

	.global return_to_user_cleared
	.type return_to_user_cleared, %function
return_to_user_cleared:
	mov	r1, #0
	mov	r2, #0
	mov	r3, #0
	mov	r4, #0
	mov	r5, #0
	mov	r6, #0
	mov	r7, #0
	mov	r8, #0
	mov	r9, #0
	mov	r10, #0
	mov	r11, #0
	mov	r12, #0
	b	return_to_user

/* Entered by eret instead of the return to user mode of a thread whose
 * exception was triggered, in HYP mode with the kernel stack empty and the
 * consumed return frame just below it. Rebuilds the trap frame there and
 * raises the exception; the thread goes on through the slow-trap return. */
	.global exception_trigger_stub
	.type exception_trigger_stub, %function
exception_trigger_stub:
	sub	sp, sp, #RETURN_FRAME_SIZE
	str	lr, [sp, #RF_LR]
	push	{r0-r12}
	mvn	r1, #0
	ldr	r2, =ERR_EXCEPTION_TRIGGER
	push	{r1, r2}
	mov	r0, sp
	CALL_ALIGNED raise_triggered_exception
	cpsid	aif
	add	sp, sp, #PFA_ERR_SIZE
	pop	{r0-r12}
	b	return_to_user

/* Entered by eret instead of the return to user mode of a vCPU that takes
 * an upcall, in HYP mode with the user's r0-r12 and the consumed return
 * frame just below the stack pointer. Completes the trap frame over it,
 * saves it into the vCPU state and returns into the upcall handler with r0
 * the state's user address; r4-r11 keep the interrupted values. */
	.global vcpu_upcall_stub
	.type vcpu_upcall_stub, %function
vcpu_upcall_stub:
	sub	sp, sp, #RETURN_FRAME_SIZE
	push	{r0-r12}
	sub	sp, sp, #PFA_ERR_SIZE
	mov	r0, sp
	CALL_ALIGNED vcpu_upcall_save
	cpsid	aif
	add	sp, sp, #(PFA_ERR_SIZE + GPR_SIZE)
	mov	r1, #0
	mov	r2, #0
	mov	r3, #0
	mov	r12, #0
	b	return_to_user

/* Entered by eret instead of the return to user mode of a killed thread,
 * in HYP mode with interrupts masked and the consumed return frame just
 * below the stack pointer. The thread never leaves the kernel again; its
 * last user registers stay where they were for whoever looks at them. */
	.global dead_thread_stub
	.type dead_thread_stub, %function
dead_thread_stub:
	sub	sp, sp, #(RETURN_FRAME_SIZE + GPR_SIZE + PFA_ERR_SIZE)
	CALL_ALIGNED dead_thread_scheduled
	b	dead_thread_stub

/* Debugger entries from kernel code: a trap frame of the caller's state on
 * the current stack, handed to nested_trap_handler; the caller gets its
 * registers and flags back and returns to km_lr. */
.macro KDEBUG_ENTRY name, code
	.global \name
	.type \name, %function
\name:
	sub	sp, sp, #RETURN_FRAME_SIZE
	push	{r0-r12}
	add	r1, sp, #(GPR_SIZE + RETURN_FRAME_SIZE)
	str	r1, [sp, #(GPR_SIZE + RF_SP)]
	str	lr, [sp, #(GPR_SIZE + RF_KM_LR)]
	str	lr, [sp, #(GPR_SIZE + RF_PC)]
	mrs	r1, cpsr
	str	r1, [sp, #(GPR_SIZE + RF_PSR)]
	mvn	r1, #0
	ldr	r2, =(ERR_KDEBUG + \code)
	push	{r1, r2}
	mov	r0, sp
	CALL_ALIGNED nested_trap_handler
	add	sp, sp, #PFA_ERR_SIZE
	ldr	r0, [sp, #(GPR_SIZE + RF_PSR)]
	msr	cpsr_fc, r0
	pop	{r0-r12}
	ldr	lr, [sp, #RF_KM_LR]
	ldr	sp, [sp, #RF_SP]
	bx	lr
.endm

	KDEBUG_ENTRY kdebug_enter, 0
	KDEBUG_ENTRY kdebug_enter_text, 1
	KDEBUG_ENTRY kdebug_enter_command, 2
	KDEBUG_ENTRY kdebug_enter_ipi, 3
	.ltorg
