#include "kern/kmem_mmio.h"

#include "kern/arm/io_window.h"
#include "kern/arm/pte.h"
#include "kern/cpu_lock.h"
#include "kern/kmem_alloc.h"
#include "kern/spin_lock.h"
#include "types/placement_new.h"

namespace {

Spin_lock_byte io_window_lock;
alignas(Io_window) unsigned char io_window_storage[sizeof(Io_window)];
Io_window *io_window;

}

Address Kmem::mmio_remap(Unsigned64 phys, Mword size, bool cached, unsigned extra_rights, bool global)
{
  Cpu_lock_guard irqs_off;
  Spin_lock_guard guard(io_window_lock);
  if (!io_window)
    io_window = new (io_window_storage) Io_window(Kernel_pdir::kdir);

  Mword attribs = Pte::Rights_rw | (extra_rights & Pte::Rights_x)
                  | (cached ? Mword(Pte::Type_cached) : Mword(Pte::Type_device))
                  | (global ? Mword(Pte::Global) : 0);
  // At boot whole blocks over the boot tables; once kernel memory can be
  // allocated, single pages in tables of their own.
  return io_window->remap(Address(phys), size, attribs, Kmem_alloc::ready());
}
