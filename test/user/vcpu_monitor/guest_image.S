/* The small guest kernel's flat image, which the monitor copies into the
 * memory it gives each guest. */

	.section .rodata.guest_image, "a"
	.balign 4
	.global guest_image, guest_image_end
guest_image:
	.incbin "vcpu_guest.bin"
guest_image_end:

	.section .note.GNU-stack, "", %progbits
