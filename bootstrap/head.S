/* Entry of the boot image. QEMU starts a raw image, and U-Boot's bootz a
 * zImage, at its first byte wherever it was loaded; this code moves the
 * whole image to the loader's link address, so the kernel can then be
 * loaded low without overwriting the loader, and calls bootstrap_main. */

	.arch armv7ve
	.arm
	.section .head, "ax"
	.global _head
_head:
	b	relocate
	.space	0x24 - (. - _head)
	.word	0x016f2818              /* zImage magic */
	.word	0                       /* start: position-independent */
	.word	_bootstrap_end - _head  /* end: the image tool puts the whole size here */
	.word	0x04030201              /* little-endian */
	.word	_bootstrap_end - _head  /* where the image tool appends the kernel */
	.space	0x40 - (. - _head)
	.global boot_image_header
boot_image_header:
	.space	4 * (7 + 4 * 8)         /* Boot_image::Header, written by the image tool */

relocate:
	cpsid	aif
	mov	r8, r2                      /* the boot loader's memory map */
	mrs	r9, cpsr
	adr	r0, _head                   /* where we run */
	ldr	r1, =_head                  /* where we are linked */
	ldr	r2, [r0, #0x2c]             /* image size */
	cmp	r0, r1
	beq	2f
1:	ldr	r3, [r0], #4                /* the target lies above the image */
	str	r3, [r1], #4
	subs	r2, r2, #4
	bgt	1b
	mov	r0, #0
	mcr	p15, 0, r0, c7, c5, 0       /* ICIALLU */
	dsb
	isb
2:	ldr	r0, =_bss_start
	ldr	r1, =_bss_end
	mov	r2, #0
3:	cmp	r0, r1
	strlo	r2, [r0], #4
	blo	3b
	ldr	sp, =_stack_top
	mov	r0, r8
	mov	r1, r9
	ldr	r2, =bootstrap_main
	bx	r2
	.ltorg
