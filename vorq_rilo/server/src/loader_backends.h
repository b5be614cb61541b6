#pragma once
// The C library's heap and end in the loader: its break is the loader
// heap, its mappings are taken from the heap too, and its end goes to
// the parent.

#include "loader_heap.h"
#include "q7/types.h"

namespace Rilo {

// Installed by start-up before the first allocation.
void set_libc_heap(Loader_heap *heap, q7_umword_t parent);

}
