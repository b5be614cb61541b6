#pragma once
// Where the kernel image lies in the kernel's virtual address space.

#include "types/types.h"

// Whether a lies inside the image: from its base up to, not including, the
// end of its last section.
bool kernel_image_contains(Address a);
