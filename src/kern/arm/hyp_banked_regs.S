/* The banked registers of the lower modes a guest context owns: FIQ, IRQ,
 * SVC, ABT and UND, in the order of the HYP register bank (r8_fiq to
 * r12_fiq, sp, lr and spsr of FIQ, then sp, lr and spsr of each other mode). */

	.arch armv7ve
	.arch_extension virt
	.arm
	.syntax unified

.macro SAVE_SP_LR_SPSR mode
	mrs	r1, sp_\mode
	mrs	r2, lr_\mode
	mrs	r3, SPSR_\mode
	stmia	r0!, {r1-r3}
.endm

.macro LOAD_SP_LR_SPSR mode
	ldmia	r0!, {r1-r3}
	msr	sp_\mode, r1
	msr	lr_\mode, r2
	msr	SPSR_\mode, r3
.endm

	.text
/* void hyp_banked_regs_save(Unsigned32 *regs) */
	.global hyp_banked_regs_save
	.type hyp_banked_regs_save, %function
hyp_banked_regs_save:
	mrs	r1, r8_fiq
	mrs	r2, r9_fiq
	mrs	r3, r10_fiq
	mrs	r12, r11_fiq
	stmia	r0!, {r1-r3, r12}
	mrs	r1, r12_fiq
	str	r1, [r0], #4
	.irp mode, fiq, irq, svc, abt, und
	SAVE_SP_LR_SPSR \mode
	.endr
	bx	lr

/* void hyp_banked_regs_load(Unsigned32 const *regs) */
	.global hyp_banked_regs_load
	.type hyp_banked_regs_load, %function
hyp_banked_regs_load:
	ldmia	r0!, {r1-r3, r12}
	msr	r8_fiq, r1
	msr	r9_fiq, r2
	msr	r10_fiq, r3
	msr	r11_fiq, r12
	ldr	r1, [r0], #4
	msr	r12_fiq, r1
	.irp mode, fiq, irq, svc, abt, und
	LOAD_SP_LR_SPSR \mode
	.endr
	bx	lr

	.section .note.GNU-stack, "", %progbits
