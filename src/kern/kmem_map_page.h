#pragma once
// Single fresh kernel pages at chosen kernel addresses (the debugger's trace
// buffer lives in such pages).

#include "types/types.h"

// Maps a new 4-KiB page of kernel memory at virt (normal write-back,
// read/write, executable, global) and returns virt, or 0 when no page or
// table could be had or virt lies in a range mapped by a block. clear:
// the page is zeroed through its new address.
Address kmem_map_page(Address virt, bool clear);

// Maps bytes (a multiple of 4 KiB) of new kernel memory, not zeroed, at
// virt on, in blocks of up to 1 MiB as the allocator has them: the bytes
// mapped from virt on up to the first failure. The range must be unmapped
// before, so no translation of it can be cached.
Mword kmem_map_pages(Address virt, Mword bytes);
