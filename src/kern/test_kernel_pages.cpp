/*
 * Maps a fresh kernel page, asks for one inside RAM that is already block-mapped, then maps one
 * device page three ways. It only prints the results and judges none of them, and it leaves the
 * mappings in place.
 */
#ifdef Q7_TEST_BUILD

#include "kern/test_kernel_pages.h"

#include <stdio.h>

#include "kern/kmem_map_page.h"
#include "kern/kmem_mmio.h"
#include "kern/arm/board.h"

namespace {

enum : Address
{
  Fresh_page = 0xea001000,          // beside the trace buffer's status page
  Block_mapped_ram = 0x80400000,    // inside the 1:1 RAM map of 2-MiB blocks
};

enum : Mword { Pattern = 0x5a5aa5a5 };

}

void test_kernel_pages()
{
  Address page = kmem_map_page(Fresh_page, true);
  auto word = reinterpret_cast<Mword volatile *>(Fresh_page + 0x10);
  // Read before the pattern overwrites it. Without a page nothing is touched, and all ones stand
  // in, so a failed map prints zeroed=0.
  Mword zeroed = page ? *word : ~Mword(0);
  if (page)
    *word = Pattern;
  printf("kernel page: %08lx zeroed=%d readback=%08lx\n", (unsigned long)page, zeroed == 0,
         page ? (unsigned long)*word : 0ul);
  printf("kernel page in a block: %08lx\n",
         (unsigned long)kmem_map_page(Block_mapped_ram, false));

  Address dev = Kmem::mmio_remap(Board::wdog1_phys, 0x1000);
  // Four bytes inside the page just mapped, so the two printed addresses can be compared for
  // reuse.
  Address dev_again = Kmem::mmio_remap(Board::wdog1_phys + 4, 4);
  Address cached = Kmem::mmio_remap(Board::wdog1_phys, 0x1000, true);
  printf("device page: %08lx again: %08lx cached: %08lx\n", (unsigned long)dev,
         (unsigned long)dev_again, (unsigned long)cached);
}

#endif
