#pragma once
// The boot loader's options and the kernel's I/O window as the UART tests
// see them: options in host memory, device pages backed by a host buffer.

#include <vector>

#include "kern/koptions.h"

namespace Fake_board {
extern Koptions::Options options;
struct Remap { Unsigned64 phys; Mword size; };
extern std::vector<Remap> remaps;    // every mmio_remap call
extern bool remap_fails;             // mmio_remap returns 0
enum : unsigned { Device_page_size = 4096 };
extern unsigned char device_page[Device_page_size];  // what the window maps to
// Clears everything above.
void reset();
}
