/* The loader's ELF aux records for the root task: its own stack beside its
 * image, clear of the programs' default stack at 0x80000000, and the KIP
 * at 0xaffff000, where programs expect it. */
	.section .rovorq_elf_aux, "a"
	.balign 4
	.word	3, 12, 0xb0f00000
	.word	2, 12, 0x10000
	.word	4, 12, 0xaffff000

	.section .note.GNU-stack, "", %progbits
