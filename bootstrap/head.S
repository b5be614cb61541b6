/* Entry of the boot image. QEMU starts a raw image, and U-Boot's bootz a
 * zImage, at its first byte wherever it was loaded, so the loader is linked
 * to run at any address: this code first adds the distance to where its
 * pointers were last fixed up to every word the link recorded as an
 * address, then clears .bss and calls bootstrap_main. When the image lies
 * in the way of what it loads, bootstrap_main moves it with loader_move and
 * the copy goes on at bootstrap_moved. */

	.arch armv7ve
	.arm
	.section .head, "ax"
	.global _head
_head:
	b	start
	.space	0x24 - (. - _head)
	.word	0x016f2818              /* zImage magic */
	.word	0                       /* start: position-independent */
	.word	_bootstrap_end - _head  /* end: the image tool puts the whole size here */
	.word	0x04030201              /* little-endian */
	.word	_bootstrap_end - _head  /* where the image tool appends the kernel */
	.space	0x40 - (. - _head)
	.global boot_image_header
boot_image_header:
	.space	4 * (7 + 4 * 8 + 6 + 5 * 16 + 2) /* Boot_image::Header, written by the image tool */

	.equ	R_ARM_RELATIVE, 23

relocated_for:
	.word	0                       /* the base the recorded addresses hold: as linked */
rel_start:
	.word	_rel_start - _head
rel_end:
	.word	_rel_end - _head
bss_start:
	.word	_bss_start - _head
bss_end:
	.word	_bss_end - _head
stack_top:
	.word	_stack_top - _head
moved_entry:
	.word	moved - _head

start:
	cpsid	aif
	mov	r8, r2                      /* the boot loader's memory map */
	mrs	r9, cpsr
	bl	relocate_here
	ldr	r0, bss_start
	ldr	r1, bss_end
	add	r0, r0, r4
	add	r1, r1, r4
	mov	r2, #0
1:	cmp	r0, r1
	strlo	r2, [r0], #4
	blo	1b
	mov	r0, r8
	mov	r1, r9
	bl	bootstrap_main

/* The copy keeps its .bss: it holds what bootstrap_main found. */
moved:
	bl	relocate_here
	bl	bootstrap_moved

/* Fixes the recorded addresses up for the place this code runs at (base in
 * r4) and sets the stack pointer to the top of this copy's stack. The link
 * is static and position-independent, so every record is relative. */
relocate_here:
	adr	r4, _head
	ldr	r5, relocated_for
	sub	r5, r4, r5                  /* how far the addresses are off */
	ldr	r0, rel_start
	ldr	r1, rel_end
	add	r0, r0, r4
	add	r1, r1, r4
2:	cmp	r0, r1
	bhs	3f
	ldmia	r0!, {r2, r3}               /* offset of the word, type */
	and	r3, r3, #0xff
	cmp	r3, #R_ARM_RELATIVE
	ldreq	r3, [r4, r2]
	addeq	r3, r3, r5
	streq	r3, [r4, r2]
	b	2b
3:	str	r4, relocated_for
	ldr	r0, stack_top
	add	sp, r4, r0
	bx	lr

/* void loader_move(uint32_t target, uint32_t bytes): copies the image
 * (bytes a multiple of 4) to target, from the end down when the target lies
 * above, so that overlapping ranges copy right, and enters the copy. */
	.global loader_move
loader_move:
	adr	r2, _head
	mov	r12, r0
	cmp	r0, r2
	bhi	5f
4:	ldr	r3, [r2], #4
	str	r3, [r0], #4
	subs	r1, r1, #4
	bgt	4b
	b	6f
5:	add	r2, r2, r1
	add	r0, r0, r1
7:	ldr	r3, [r2, #-4]!
	str	r3, [r0, #-4]!
	subs	r1, r1, #4
	bgt	7b
6:	mov	r0, #0
	mcr	p15, 0, r0, c7, c5, 0       /* ICIALLU */
	dsb
	isb
	ldr	r0, moved_entry
	add	r0, r0, r12
	bx	r0
