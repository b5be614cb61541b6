#pragma once
// How much kernel memory the kernel carves by default; the boot loader asks
// for enough RAM by the same rule.

#include "types/types.h"

// The default amount of kernel memory for ram bytes of conventional memory:
// 8 percent, at most 60 MiB.
Mword kmem_default_size(Mword ram);
