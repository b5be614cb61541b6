/* One reader per coprocessor-15 register of "k c": the MRC is the
 * reader's first instruction, so a trap there can be absorbed by address
 * and the reader returns. kmon_cp15.cpp names them in the same order. */

	.arch armv7ve
	.arm
	.syntax unified
	.text

.macro CP15_READER n, opc1, crn, crm, opc2
	.global kmon_cp15_read_\n
	.type kmon_cp15_read_\n, %function
kmon_cp15_read_\n:
	mrc	p15, \opc1, r0, \crn, \crm, \opc2
	bx	lr
.endm

	CP15_READER 0, 0, c0, c0, 0
	CP15_READER 1, 0, c0, c0, 1
	CP15_READER 2, 0, c0, c0, 2
	CP15_READER 3, 0, c0, c0, 3
	CP15_READER 4, 0, c0, c1, 0
	CP15_READER 5, 0, c0, c1, 1
	CP15_READER 6, 0, c0, c1, 2
	CP15_READER 7, 0, c0, c1, 3
	CP15_READER 8, 0, c0, c1, 4
	CP15_READER 9, 0, c0, c1, 5
	CP15_READER 10, 0, c0, c1, 6
	CP15_READER 11, 0, c0, c1, 7
	CP15_READER 12, 0, c0, c2, 0
	CP15_READER 13, 0, c0, c2, 1
	CP15_READER 14, 0, c0, c2, 2
	CP15_READER 15, 0, c0, c2, 3
	CP15_READER 16, 0, c0, c2, 4
	CP15_READER 17, 0, c0, c2, 5
	CP15_READER 18, 0, c1, c0, 0
	CP15_READER 19, 0, c1, c0, 1
	CP15_READER 20, 0, c1, c0, 2
	CP15_READER 21, 0, c1, c1, 0
	CP15_READER 22, 0, c1, c1, 1
	CP15_READER 23, 0, c1, c1, 2
	CP15_READER 24, 0, c2, c0, 0
	CP15_READER 25, 0, c2, c0, 1
	CP15_READER 26, 0, c2, c0, 2
	CP15_READER 27, 0, c3, c0, 0
	CP15_READER 28, 0, c5, c0, 0
	CP15_READER 29, 0, c5, c0, 1
	CP15_READER 30, 0, c6, c0, 0
	CP15_READER 31, 0, c6, c0, 2
	CP15_READER 32, 0, c9, c0, 0
	CP15_READER 33, 0, c9, c0, 1
	CP15_READER 34, 0, c9, c1, 0
	CP15_READER 35, 0, c9, c1, 1
	CP15_READER 36, 0, c9, c1, 2
	CP15_READER 37, 0, c9, c1, 3
	CP15_READER 38, 0, c9, c2, 0
	CP15_READER 39, 0, c9, c8, 0
	CP15_READER 40, 0, c10, c0, 0
	CP15_READER 41, 0, c10, c2, 0
	CP15_READER 42, 0, c10, c2, 1
	CP15_READER 43, 0, c11, c0, 0
	CP15_READER 44, 0, c11, c0, 1
	CP15_READER 45, 0, c11, c0, 2
	CP15_READER 46, 0, c11, c0, 3
	CP15_READER 47, 0, c11, c1, 0
	CP15_READER 48, 0, c11, c2, 0
	CP15_READER 49, 0, c11, c4, 0
	CP15_READER 50, 0, c11, c5, 0
	CP15_READER 51, 0, c11, c6, 0
	CP15_READER 52, 0, c11, c7, 0
	CP15_READER 53, 0, c11, c8, 0
	CP15_READER 54, 0, c11, c15, 0
	CP15_READER 55, 0, c12, c0, 0
	CP15_READER 56, 0, c12, c0, 1
	CP15_READER 57, 0, c12, c1, 0
	CP15_READER 58, 0, c13, c0, 0
	CP15_READER 59, 0, c13, c0, 1
	CP15_READER 60, 0, c13, c0, 2
	CP15_READER 61, 0, c13, c0, 3
	CP15_READER 62, 0, c13, c0, 4
	CP15_READER 63, 0, c15, c2, 4
	CP15_READER 64, 0, c15, c9, 0
	CP15_READER 65, 0, c15, c12, 0
	CP15_READER 66, 0, c15, c12, 1
	CP15_READER 67, 0, c15, c12, 2
	CP15_READER 68, 0, c15, c12, 3
	CP15_READER 69, 0, c15, c14, 0
	CP15_READER 70, 5, c15, c4, 2
	CP15_READER 71, 5, c15, c5, 2
	CP15_READER 72, 5, c15, c6, 2
	CP15_READER 73, 5, c15, c7, 2
