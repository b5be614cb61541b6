#pragma once
// Zeroing the page array at start-up.

#include "page_alloc.h"

namespace Kiv {

// Zeroes [a, a + n); a is word-aligned, n a multiple of 4. The array is
// 512 KiB at 512 MiB of RAM: the bulk goes 128 bytes a round of
// eight-word stores, as the C library's memset takes four times the
// instructions for it, a tenth of the start-up.
void zero_page_array(Addr a, Addr n);

}
