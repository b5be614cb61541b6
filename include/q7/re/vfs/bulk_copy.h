#pragma once
// The copy behind a file read: most reads move whole pages.

#include <stddef.h>

namespace Vorq::Vfs {

// Copies n bytes from `from` to `to`; the two must not overlap.
void bulk_copy(void *to, void const *from, size_t n);

}
