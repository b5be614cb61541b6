/* The multiprocessor trampoline: every further CPU enters it at its physical
 * address with the MMU off, in HYP mode. It turns the CPU's MMU on over the
 * kernel page directory the boot CPU's kernel thread wrote into the data
 * block, takes the trampoline lock (the CPUs share one stack) and goes on in
 * boot_ap_cpu on that stack. */

#include "kern/arm/boot_layout.h"

	.arch armv7ve
	.arch_extension virt
	.arm

	.equ	TRAMP_LOCK, 4
	.equ	TRAMP_SCTLR, 8
	.equ	TRAMP_HTTBR, 12
	.equ	TRAMP_HTCR, 20
	.equ	TRAMP_HMAIR0, 24
	.equ	TRAMP_DATA_SIZE, 0x420      /* the words and the shared stack */
	.equ	LOCK_HELD, 2
	.equ	MIDR_CORE_MASK, 0xff0fff00
	.equ	MIDR_ARM_CORTEX_A, 0x410fc000
	.equ	ACTLR_SMP, 0x40

	.section .mp_tramp_data, "aw"
	.global mp_tramp_data
mp_tramp_data:
	.word	0                       /* reserved */
	.word	0                       /* lock: bit 1 held */
	.word	0                       /* PL1 SCTLR */
	.word	0                       /* HTTBR, low word */
	.word	0                       /* domain access value (not loaded) */
	.word	0                       /* HTCR */
	.word	0                       /* HMAIR0 */
	.word	0
	.space	TRAMP_DATA_SIZE - 32    /* the stack of the CPU holding the lock */
mp_tramp_stack_top:

	.section .mp_tramp_text, "ax"
	.global mp_tramp_entry
	.type mp_tramp_entry, %function
mp_tramp_entry:
	cpsid	aif

	/* Invalidate the level-1 data cache by set and way when there is one
	 * below the level of coherence. */
	mrc	p15, 1, r0, c0, c0, 1       /* CLIDR */
	tst	r0, #0x07000000             /* LoC */
	beq	3f
	and	r1, r0, #7                  /* level-1 cache type */
	cmp	r1, #2
	blo	3f
	mov	r0, #0
	mcr	p15, 2, r0, c0, c0, 0       /* CSSELR: level 1 data */
	isb
	mrc	p15, 1, r1, c0, c0, 0       /* CCSIDR */
	and	r2, r1, #7
	add	r2, r2, #4                  /* log2 line bytes */
	ldr	r4, =0x3ff
	ands	r4, r4, r1, lsr #3          /* max way */
	clz	r5, r4                      /* way shift */
	ldr	r7, =0x7fff
	ands	r7, r7, r1, lsr #13         /* max set */
1:	mov	r6, r4
2:	lsl	r3, r6, r5
	orr	r3, r3, r7, lsl r2
	mcr	p15, 0, r3, c7, c6, 2       /* DCISW */
	subs	r6, r6, #1
	bge	2b
	subs	r7, r7, #1
	bge	1b
3:	mov	r0, #0
	mcr	p15, 0, r0, c7, c5, 0       /* ICIALLU */
	mcr	p15, 0, r0, c7, c5, 6       /* BPIALL */
	dsb
	isb

	/* An ARM Cortex-A core takes part in coherency only with ACTLR.SMP. */
	mrc	p15, 0, r0, c0, c0, 0       /* MIDR */
	ldr	r1, =MIDR_CORE_MASK
	and	r1, r0, r1
	ldr	r2, =MIDR_ARM_CORTEX_A
	cmp	r1, r2
	bne	4f
	mrc	p15, 0, r1, c1, c0, 1       /* ACTLR */
	tst	r1, #ACTLR_SMP
	bne	4f
	and	r2, r0, #0x700
	cmp	r2, #0x700
	orreq	r1, r1, #ACTLR_SMP
	orrne	r1, r1, #(ACTLR_SMP | 1)
	mcr	p15, 0, r1, c1, c0, 1
	isb
4:
	mcr	p15, 4, r0, c8, c7, 0       /* TLBIALLH */
	mcr	p15, 4, r0, c8, c7, 4       /* TLBIALLNSNH */
	dsb

	/* The data block lies right below this code. */
	adr	r12, mp_tramp_entry
	sub	r12, r12, #TRAMP_DATA_SIZE
	ldr	r0, [r12, #TRAMP_HTCR]
	mcr	p15, 4, r0, c2, c0, 2       /* HTCR */
	ldr	r0, [r12, #TRAMP_HMAIR0]
	mcr	p15, 4, r0, c10, c2, 0      /* HMAIR0 */
	ldr	r0, [r12, #TRAMP_HTTBR]
	mov	r1, #0
	mcrr	p15, 4, r0, r1, c2          /* HTTBR */
	isb
	ldr	r0, =HSCTLR_VALUE
	mcr	p15, 4, r0, c1, c0, 0       /* HSCTLR */
	isb
	ldr	r0, [r12, #TRAMP_SCTLR]
	mcr	p15, 0, r0, c1, c0, 0       /* SCTLR */
	isb
	ldr	pc, =mp_tramp_virtual

mp_tramp_virtual:
	/* The lock word is written through the kernel's mapping. */
	ldr	r0, =(mp_tramp_data + TRAMP_LOCK)
5:	ldrex	r1, [r0]
	tst	r1, #LOCK_HELD
	wfene
	bne	5b
	orr	r1, r1, #LOCK_HELD
	strex	r2, r1, [r0]
	cmp	r2, #0
	bne	5b
	dmb
	mcr	p15, 0, r0, c8, c7, 0       /* TLBIALL */
	dsb
	isb
	ldr	sp, =mp_tramp_stack_top
	b	boot_ap_cpu

	.ltorg
