/* The boot stub: entered by the boot loader at the image's physical entry
 * point with the MMU off. It builds the first HYP page tables (which stay the
 * kernel page directory for good), turns the MMU on and jumps to the
 * kernel's virtual entry. The code is position-independent, so it needs no
 * relocation records of its own. */

#include "kern/arm/boot_layout.h"

	.arch armv7ve
	.arch_extension virt
	.arm
	.section .boot_stub, "ax"

/* Parameter block, written at link time. */
	.align 3
boot_params:
	.word _virtual_entry            /* virtual entry */
	.word _kip_start                /* virtual address of the KIP */
	.word _kip_start - PHYS_OFFSET  /* physical start of the loaded image */
	.word _kernel_phys_end          /* physical end of the loaded image */
	.word boot_l2_tables            /* virtual address of the four level-2 tables */
	.word boot_l1_table             /* virtual address of the level-1 table */
	.word 0, 0

boot_params_link:
	.word boot_params               /* link address, to compute the load offset */

	.global _boot_start
	.type _boot_start, %function
_boot_start:
	cpsid	aif
#ifdef Q7_BENCH
	/* Benchmark builds count instructions from here (the cycle counter under icount). */
	mov	r0, #31
	mcr	p15, 0, r0, c9, c12, 5      /* PMSELR = cycle counter */
	mov	r0, #(1 << 27)
	mcr	p15, 0, r0, c9, c13, 1      /* PMCCFILTR.NSH: count in HYP */
	mov	r0, #0x80000000
	mcr	p15, 0, r0, c9, c12, 1      /* PMCNTENSET.C */
	mov	r0, #5
	mcr	p15, 0, r0, c9, c12, 0      /* PMCR = E | C (reset the counter) */
	isb
#endif
	adrl	sp, boot_stack_top

	/* r11 = load offset = run-time minus link address. */
	adr	r0, boot_params
	ldr	r1, boot_params_link
	sub	r11, r0, r1
	/* The kernel is mapped in 2-MiB blocks at fixed virtual addresses: any
	 * other offset would run whatever lies at the rounded address. */
	ldr	r1, =(BLOCK_SIZE - 1)
	tst	r11, r1
	bne	boot_misplaced

	/* r10 = physical level-1 table, r9 = physical level-2 array. */
	ldr	r10, boot_params + 20
	sub	r10, r10, #PHYS_OFFSET
	add	r10, r10, r11
	ldr	r9, boot_params + 16
	sub	r9, r9, #PHYS_OFFSET
	add	r9, r9, r11

	/* Start from empty tables: four level-2 pages and the level-1 table. */
	mov	r0, r9
	add	r1, r9, #(4 * PAGE_SIZE)
	mov	r2, #0
	mov	r3, #0
1:	strd	r2, r3, [r0], #8
	cmp	r0, r1
	blo	1b
	strd	r2, r3, [r10]
	strd	r2, r3, [r10, #8]
	strd	r2, r3, [r10, #16]
	strd	r2, r3, [r10, #24]

	ldr	r0, =MAIR_VALUE
	mcr	p15, 0, r0, c10, c2, 0      /* MAIR0 */

	/* Level-1 entry i points to level-2 table i. */
	mov	r0, #0
1:	add	r1, r9, r0, lsl #12
	orr	r1, r1, #DESC_TABLE
	str	r1, [r10, r0, lsl #3]
	add	r0, r0, #1
	cmp	r0, #4
	blo	1b

	/* Walk the KIP's memory descriptors on its physical copy. */
	ldr	r8, boot_params + 8
	add	r8, r8, r11                 /* r8 = physical KIP */
	ldr	r0, [r8, #KIP_MEM_INFO]
	mov	r7, r0, lsl #16
	mov	r7, r7, lsr #16             /* r7 = number of slots */
	add	r6, r8, r0, lsr #16         /* r6 = first descriptor */
	ldr	r5, =MEM_DESC_ADDR_LOW
desc_loop:
	subs	r7, r7, #1
	bmi	desc_done
	ldrd	r0, r1, [r6], #8            /* r0 = word 0, r1 = word 1 */
	ands	r2, r0, #MEM_DESC_TYPE_MASK
	beq	desc_loop
	bic	r3, r0, r5                  /* start */
	orr	r4, r1, r5                  /* inclusive end */
	cmp	r3, r4
	bhs	desc_erase
	cmp	r2, #MEM_DESC_CONVENTIONAL
	bne	desc_loop
	tst	r0, #MEM_DESC_VIRTUAL
	bne	desc_loop
	/* One-to-one map of RAM, but never into the kernel's own range: on a
	 * board with more than 1 GiB the RAM window reaches above it. */
	cmp	r4, #KERNEL_RANGE_START
	ldrhs	r4, =(KERNEL_RANGE_START - 1)
	ldr	r1, =~(BLOCK_SIZE - 1)
	and	r3, r3, r1
1:	cmp	r3, r4
	bhs	desc_loop
	orr	r0, r3, #BLOCK_ATTRS_LOW
	orr	r0, r0, #BLOCK_ATTRS_HIGH
	mov	r1, r3, lsr #BLOCK_SHIFT
	str	r0, [r9, r1, lsl #3]
	add	r3, r3, #BLOCK_SIZE
	b	1b
desc_erase:
	bic	r0, r0, #MEM_DESC_TYPE_MASK
	str	r0, [r6, #-8]
	b	desc_loop
desc_done:

	/* Map the image at the kernel's virtual base, block by block. */
	ldr	r1, =~(BLOCK_SIZE - 1)
	ldr	r3, boot_params + 8
	add	r3, r3, r11
	and	r3, r3, r1                  /* rounded physical start */
	ldr	r4, boot_params + 12
	add	r4, r4, r11
	ldr	r0, =(BLOCK_SIZE - 1)
	add	r4, r4, r0
	and	r4, r4, r1                  /* rounded physical end */
	ldr	r5, =KERNEL_VIRT_BASE
1:	cmp	r3, r4
	bhs	2f
	orr	r0, r3, #BLOCK_ATTRS_LOW
	orr	r0, r0, #BLOCK_ATTRS_HIGH
	mov	r1, r5, lsr #BLOCK_SHIFT
	str	r0, [r9, r1, lsl #3]
	add	r3, r3, #BLOCK_SIZE
	add	r5, r5, #BLOCK_SIZE
	b	1b
2:
	mov	r0, #0
	mcr	p15, 0, r0, c7, c5, 0       /* ICIALLU */
	bl	boot_clean_inv_dcache
	mov	r0, #0
	mcr	p15, 0, r0, c7, c5, 0       /* ICIALLU */
	dsb
	isb

	ldr	r0, =HTCR_VALUE
	mcr	p15, 4, r0, c2, c0, 2       /* HTCR */
	ldr	r0, =MAIR_VALUE
	mcr	p15, 4, r0, c10, c2, 0      /* HMAIR0 */
	mov	r1, #0
	mcrr	p15, 4, r10, r1, c2         /* HTTBR */
	isb
	mcr	p15, 4, r0, c8, c7, 0       /* TLBIALLH */
	mcr	p15, 4, r0, c8, c7, 4       /* TLBIALLNSNH */
	dsb
	ldr	r0, =HSCTLR_VALUE
	mcr	p15, 4, r0, c1, c0, 0       /* HSCTLR */
	isb
	ldr	r0, boot_params
	blx	r0
boot_spin:
	wfe
	b	boot_spin

boot_misplaced:
#ifdef Q7_TEST_BUILD
	/* Test builds end the emulator with a code of its own, so that this stop
	 * is told apart from a stub that never got here. */
	mov	r0, #0x20                   /* semihosting SYS_EXIT_EXTENDED */
	adr	r1, boot_misplaced_exit
	.inst	0xe10f0070                  /* hlt #0xf000 */
#endif
	b	boot_spin
#ifdef Q7_TEST_BUILD
boot_misplaced_exit:
	.word 0x20026                   /* ADP_Stopped_ApplicationExit */
	.word BOOT_STUB_MISPLACED_EXIT
#endif

/* Clean and invalidate every data cache level up to the level of coherence
 * by set and way. Clobbers r0-r8; interrupts are masked. */
boot_clean_inv_dcache:
	dmb
	mrc	p15, 1, r0, c0, c0, 1       /* CLIDR */
	ands	r3, r0, #0x07000000
	mov	r3, r3, lsr #23             /* LoC * 2 */
	beq	5f
	mov	r8, #0                      /* level * 2 */
1:	add	r2, r8, r8, lsr #1
	mov	r1, r0, lsr r2
	and	r1, r1, #7                  /* cache type at this level */
	cmp	r1, #2
	blt	4f                          /* no data cache here */
	mcr	p15, 2, r8, c0, c0, 0       /* CSSELR */
	isb
	mrc	p15, 1, r1, c0, c0, 0       /* CCSIDR */
	and	r2, r1, #7
	add	r2, r2, #4                  /* log2 line bytes */
	ldr	r4, =0x3ff
	ands	r4, r4, r1, lsr #3          /* max way */
	clz	r5, r4                      /* way shift */
	ldr	r7, =0x7fff
	ands	r7, r7, r1, lsr #13         /* max set */
2:	mov	r6, r4
3:	orr	r1, r8, r6, lsl r5
	orr	r1, r1, r7, lsl r2
	mcr	p15, 0, r1, c7, c14, 2      /* DCCISW */
	subs	r6, r6, #1
	bge	3b
	subs	r7, r7, #1
	bge	2b
4:	add	r8, r8, #2
	cmp	r3, r8
	bgt	1b
5:	mov	r8, #0
	mcr	p15, 2, r8, c0, c0, 0       /* CSSELR back to level 1 */
	dsb
	isb
	bx	lr

	.ltorg
	.align 3
boot_stack:
	.space BOOT_STUB_STACK_SIZE
boot_stack_top:
