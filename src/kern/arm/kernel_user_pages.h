#pragma once
// The two kernel pages every user address space carries at its top: the
// atomic-operations page of the kernel image (0xffffe000) and the
// system-call page built at boot (0xfffff000).

#include "types/types.h"

extern "C" {
// The page-aligned atomics page in the image and its three routines.
extern char user_atomics_page[];
Mword user_atomic_add(Mword *word, Mword value);
Mword user_atomic_cmpxchg(Mword *word, Mword expected, Mword desired);
Mword user_atomic_xchg(Mword *word, Mword desired);
// The stubs of the system-call page from its offset 0xf00 to the end.
extern char const syscall_page_tail[], syscall_page_tail_end[];
}

namespace Kernel_user_pages {

enum : Mword
{
  Page_size = 0x1000,
  Bkpt_insn = 0xe1200070,       // BKPT #0: every word that holds no stub
  Tail_offset = 0xf00,          // where the stubs begin
  Read_utcb_offset = 0xf00,     // r0 = TPIDRURW
  Barrier_offset = 0xf40,       // dmb sy
  Set_tpidruro_offset = 0xf80,  // thread opcode 16 by system call 0
  Set_tpidruro_tag_offset = 0xfb0,
  Set_tpidruro_tag = 0xfff40002,
};

// Fills page (one 4-KiB page) as the system-call page.
void fill_syscall_page(Mword *page);

}

// Boot: builds the system-call page from Kmem_alloc and records its physical
// address for the address spaces; panics when there is no memory.
void init_syscall_page();
