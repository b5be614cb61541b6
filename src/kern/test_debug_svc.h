#pragma once
/* Test and benchmark builds only: a debug channel through which the
 * stand-in root pager, which has no log capability yet, prints lines, ends
 * the emulator run and times a path. It is a supervisor call with one of
 * these immediates; release builds treat it as any other system call. */

#define TEST_SVC_PRINT 0x7e  /* r0 user address of the text, r1 its length */
#define TEST_SVC_END 0x7f    /* end the run with status r0 (benchmark builds: the program) */
#define TEST_SVC_MARK 0x7c   /* remember the instruction count */
#define TEST_SVC_READ 0x7d   /* r0 := instructions since the mark */
#define TEST_SVC_TRIGGER 0x7b  /* trigger an exception of the caller, as ex_regs does */
#define TEST_SVC_KMEM 0x7a   /* r0 := bytes of kernel memory free in the allocator */
#define TEST_SVC_KMEM_REAPED 0x79  /* the same once the slab caches gave back their empty slabs */
#define TEST_SVC_DYING 0x78  /* r0 := threads killed and not yet reaped (test builds) */
