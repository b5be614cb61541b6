/* The program's ELF aux record for its loader: the KIP at 0xaffff000. */
	.section .rovorq_elf_aux, "a"
	.balign 4
	.word	4, 12, 0xaffff000

	.section .note.GNU-stack, "", %progbits
