// The kernel's key ring on the kernel console.

#include "kern/kernel_console.h"
#include "kern/vkey.h"

namespace {
Vkey_ring kernel_ring;
}

Vkey_ring &Vkey::ring() { return kernel_ring; }

int Vkey::check_input() { return kernel_ring.check_input(kernel_console()); }
