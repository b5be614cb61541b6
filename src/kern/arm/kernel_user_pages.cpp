// The system-call page: breakpoints with the kernel's user stubs at the end.

#include "kern/arm/kernel_user_pages.h"

#include "kern/kmem.h"
#include "kern/kmem_alloc.h"
#include "kern/mem_space.h"
#include "kern/panic.h"
#include "kern/arm/cache_maint.h"

void Kernel_user_pages::fill_syscall_page(Mword *page)
{
  Mword const tail_words = (syscall_page_tail_end - syscall_page_tail) / sizeof(Mword);
  Mword const first_tail_word = Tail_offset / sizeof(Mword);
  for (Mword i = 0; i < first_tail_word; ++i)
    page[i] = Bkpt_insn;
  auto tail = reinterpret_cast<Mword const *>(syscall_page_tail);
  for (Mword i = 0; i < tail_words; ++i)
    page[first_tail_word + i] = tail[i];
}

#ifndef Q7_HOST_TEST
void init_syscall_page()
{
  auto page = static_cast<Mword *>(Kmem_alloc::allocator()->alloc(Kernel_user_pages::Page_size));
  if (!page)
    panic("Can't allocate system-call page.");
  Kernel_user_pages::fill_syscall_page(page);
  // User code fetches these words through its own mapping of the page.
  Cache_maint::cache_clean_inv_all();
  Mem_space::set_syscall_page_phys(Kmem::virt_to_phys(reinterpret_cast<Address>(page)));
}
#endif
