#include "fake_board.h"

#include <cstring>

#include "kern/kmem_mmio.h"
#include "kern/uart.h"

namespace Fake_board {
Koptions::Options options;
std::vector<Remap> remaps;
bool remap_fails;
alignas(4096) unsigned char device_page[Device_page_size];

void reset()
{
  std::memset(&options, 0, sizeof(options));
  remaps.clear();
  remap_fails = false;
  std::memset(device_page, 0, sizeof(device_page));
}
}

Koptions::Options *Koptions::o()
{
  return &Fake_board::options;
}

Address Kmem::mmio_remap(Unsigned64 phys, Mword size, bool, unsigned, bool)
{
  Fake_board::remaps.push_back({phys, size});
  return Fake_board::remap_fails ? 0 : reinterpret_cast<Address>(Fake_board::device_page);
}

// The serial escape's mode as boot stage 1 leaves it: off.
int serial_esc_mode;

// The board's own UART, as the i.MX6UL has it.
Unsigned64 const uart_platform_phys = 0x02020000;
