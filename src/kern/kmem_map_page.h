#pragma once
// Single fresh kernel pages at chosen kernel addresses (the debugger's trace
// buffer lives in such pages).

#include "types/types.h"

// Maps a new 4-KiB page of kernel memory at virt (normal write-back,
// read/write, executable, global) and returns virt, or 0 when no page or
// table could be had or virt lies in a range mapped by a block. clear:
// the page is zeroed through its new address.
Address kmem_map_page(Address virt, bool clear);
