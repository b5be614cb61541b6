// Our boot loader: reads the memory map the previous stage handed over,
// loads the kernel's segments, completes the kernel info page and enters the
// kernel at its physical entry in HYP mode with the MMU off.

#include <stdarg.h>

#include "boot_info.h"
#include "image_format.h"
#include "kern/kip.h"
#include "lib/libc_k/snprintf.h"
#include "lib/libc_k/string_ops.h"

extern "C" Boot_image::Header boot_image_header;
extern "C" char _head[];

namespace {

enum : uint32_t
{
  Uart1_base = 0x02020000,
  Uart_utxd = 0x40,
  Uart_uts = 0xb4,
  Uts_txfull = 1u << 4,
  Mode_mask = 0x1f,
  Mode_hyp = 0x1a,
  Max_atags_bytes = 0x4000,
  Max_fdt_bytes = 0x100000,
};

void uart_putc(char c)
{
  auto reg = [](uint32_t off) { return reinterpret_cast<uint32_t volatile *>(Uart1_base + off); };
  while (*reg(Uart_uts) & Uts_txfull)
    ;
  *reg(Uart_utxd) = uint8_t(c);
}

// Prints a message on UART1 and stops: without a usable hand-over there is
// nothing sensible to boot.
[[noreturn]] void fail(char const *fmt, ...)
{
  char buf[160];
  va_list args;
  va_start(args, fmt);
  Libc_k::vsnprintf(buf, sizeof(buf), fmt, args);
  va_end(args);
  for (char const *s = "bootstrap: "; *s; ++s)
    uart_putc(*s);
  for (char const *s = buf; *s; ++s)
    {
      if (*s == '\n')
        uart_putc('\r');
      uart_putc(*s);
    }
  for (;;)
    asm volatile("wfe");
}

void read_memory_map(uint32_t info, Boot_info::Memory_map *map)
{
  void const *p = reinterpret_cast<void const *>(info);
  bool ok = false;
  switch (Boot_info::identify(p))
    {
    case Boot_info::Kind::Atags: ok = Boot_info::parse_atags(p, Max_atags_bytes, map); break;
    case Boot_info::Kind::Fdt: ok = Boot_info::parse_fdt(p, Max_fdt_bytes, map); break;
    case Boot_info::Kind::None: break;
    }
  if (!ok)
    fail("no memory map from the boot loader in r2 (%08x): neither ATAGS nor a device tree\n",
         unsigned(info));
}

void load_segments(Boot_image::Header const &h)
{
  char const *base = _head;
  for (uint32_t i = 0; i < h.num_segments && i < Boot_image::Max_segments; ++i)
    {
      Boot_image::Segment const &s = h.segments[i];
      auto dst = reinterpret_cast<char *>(s.paddr);
      Libc_k::memmove(dst, base + s.offset, s.filesz);
      Libc_k::memset(dst + s.filesz, 0, s.memsz - s.filesz);
    }
}

// RAM as conventional memory (only what 32-bit physical addresses reach),
// and the kernel's own range as reserved.
void fill_kip(Boot_image::Header const &h, Boot_info::Memory_map const &map)
{
  Kip *kip = reinterpret_cast<Kip *>(h.kip_phys);
  for (unsigned i = 0; i < map.num_banks; ++i)
    {
      uint64_t start = map.banks[i].start;
      uint64_t end = start + map.banks[i].size;
      if (start >> 32)
        continue;
      if (end > (uint64_t(1) << 32))
        end = uint64_t(1) << 32;
      kip->add_mem_desc(Mem_desc(Address(start), Address(end - 1), Mem_desc::Conventional));
    }
  kip->add_mem_desc(Mem_desc(h.image_start, h.image_end - 1, Mem_desc::Reserved));
}

}

// Called by Kip::add_mem_desc when the page is full.
extern "C" void panic(char const *fmt, ...)
{
  fail("%s\n", fmt);
}

extern "C" [[noreturn]] void bootstrap_main(uint32_t boot_info, uint32_t cpsr)
{
  if ((cpsr & Mode_mask) != Mode_hyp)
    fail("entered in mode %02x; the kernel needs HYP mode (U-Boot: setenv bootm_boot_mode nonsec)\n",
         unsigned(cpsr & Mode_mask));

  Boot_image::Header const &h = boot_image_header;
  if (h.magic != Boot_image::Magic || h.version != Boot_image::Version)
    fail("the image carries no kernel (header %08x)\n", unsigned(h.magic));

  Boot_info::Memory_map map;
  read_memory_map(boot_info, &map);
  load_segments(h);
  fill_kip(h, map);

  asm volatile("mcr p15, 0, %0, c7, c5, 0; dsb; isb" ::"r"(0) : "memory");  // ICIALLU
  reinterpret_cast<void (*)()>(h.kernel_entry)();
  fail("the kernel returned\n");
}

// libgcc's division helpers signal a division by zero through raise().
extern "C" int raise(int)
{
  fail("division by zero\n");
}
