#pragma once
// Device registers in the kernel's I/O window.

#include "types/types.h"

namespace Kmem {

// Maps [phys, phys + size) into the I/O window and returns the virtual
// address of phys, or 0 when the window is full or a table is missing.
// cached: normal write-back instead of device memory; extra_rights: 1 adds execute.
Address mmio_remap(Unsigned64 phys, Mword size, bool cached = false,
                   unsigned extra_rights = 0, bool global = true);

}
