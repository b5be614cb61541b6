/* The interpreter this program names: the linker gives it PT_INTERP. */
	.section .interp, "a"
	.asciz "rom/test_interp"

	.section .note.GNU-stack, "", %progbits
