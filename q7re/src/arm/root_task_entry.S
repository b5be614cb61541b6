/* Entry of a program in the root task's place (the root task kiv, and the
 * test programs that run there). The boot workload starts it with no stack
 * and no argument frame: it takes a stack of its own, lets the program
 * prepare what must come before the C library (root_task_prepare), and
 * hands the C library's start code the frame a loader would have built. */

	.arch armv7-a
	.arm
	.syntax unified

#define AT_NULL 0
#define AT_PHDR 3
#define AT_PHENT 4
#define AT_PHNUM 5
#define AT_PAGESZ 6
#define AT_HWCAP 16
#define HWCAP_VFP (1 << 6)
#define HWCAP_VFPV3 (1 << 13)
#define E_PHOFF 28
#define E_PHNUM 44
#define FRAME_PHDR 20           /* the values of the first and third aux pairs */
#define FRAME_PHNUM 36

	.section .text.start, "ax"
	.global root_task_entry
root_task_entry:
	ldr	sp, =root_task_stack_top
	mov	fp, #0
	mov	lr, #0
	bl	root_task_prepare
	/* The program headers, for the C library's thread-local storage:
	 * the link puts them at the start of the image. */
	ldr	r0, =root_task_frame
	ldr	r2, =__ehdr_start
	ldr	r3, [r2, #E_PHOFF]
	add	r3, r2, r3
	str	r3, [r0, #FRAME_PHDR]
	ldrh	r3, [r2, #E_PHNUM]
	str	r3, [r0, #FRAME_PHNUM]
	ldr	r1, =main
	bl	q7_program_start
	udf	#0
	.ltorg

/* One argument, the program's name; no environment; the aux values the C
 * library reads, the program headers' filled in at the entry. */
	.data
	.balign 4
root_task_frame:
	.word	1, program_name, 0
	.word	0
	.word	AT_PHDR, 0
	.word	AT_PHENT, 32          /* the size of one program header */
	.word	AT_PHNUM, 0
	.word	AT_PAGESZ, 4096
	.word	AT_HWCAP, HWCAP_VFP | HWCAP_VFPV3
	.word	AT_NULL, 0
program_name:
	.asciz	"root_task"

	.bss
	.balign 16
	.space	0x4000
root_task_stack_top:

	.section .note.GNU-stack, "", %progbits
