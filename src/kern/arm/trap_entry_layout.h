#pragma once
/* What the short system-call path of the trap entry (vectors.S) reads by
 * offset and value instead of through the C++ definitions;
 * trap_entry_layout.cpp checks every constant against them. */

/* A user entry's trap state, from the base of its thread's block, and the
 * return frame in it (sp, lr, km_lr, pc, psr), which the exit reads at r11. */
#define TRAP_STATE_IN_BLOCK 0xfb0
#define TRAP_STATE_RETURN_FRAME 0x3c

/* Words of the context at the base of the block (the thread's first base). */
#define CONTEXT_STATE 0x04
#define CONTEXT_CPU 0x08        /* right after the state: one ldrd reads both */
#define CONTEXT_HOME_CPU 0x20

/* State flags that the general system-call path must see. */
#define THREAD_CANCEL 0x80
#define THREAD_ALIEN_OR_VCPU_USER 0x810000

/* HSR of svc #0 from 32-bit state, without the instruction-length bit. */
#define HSR_IL 0x02000000
#define HSR_SVC_IMM0 0x44000000

/* The highest system-call number; one less than a power of two, so a
 * number is a system call when it has no other bit set. */
#define SYSCALL_NR_LAST 1
