// Our boot loader: reads the memory map the previous stage handed over,
// checks that the RAM is enough, moves out of the way of what it loads if
// it has to, loads the kernel's segments, completes the kernel info page and
// enters the kernel at its physical entry in HYP mode with the MMU off.

#include <stdarg.h>

#include "boot_info.h"
#include "boot_modules.h"
#include "boot_plan.h"
#include "image_format.h"
#include "kern/kip.h"
#include "lib/libc_k/snprintf.h"
#include "lib/libc_k/string_ops.h"

extern "C" Boot_image::Header boot_image_header;
static_assert(sizeof(Boot_image::Header) == 4 * (7 + 4 * 8 + 6 + 5 * 16 + 2),
              "the header's room in head.S");
extern "C" char _head[];
// Copies the image of bytes bytes to target and goes on at bootstrap_moved
// in the copy; the ranges may overlap.
extern "C" [[noreturn]] void loader_move(uint32_t target, uint32_t bytes);

namespace {

enum : uint32_t
{
  Imx6ul_uart1 = 0x02020000,  // where an image without a valid header prints
  Uart_utxd = 0x40,
  Uart_uts = 0xb4,
  Uts_txfull = 1u << 4,
  Mode_mask = 0x1f,
  Mode_hyp = 0x1a,
  Max_atags_bytes = 0x4000,
  Max_fdt_bytes = 0x100000,
  Mib_shift = 20,
  Module_rights_rwx = 7 << 4,   // a descriptor's sub-type: the module's rights
};

// The RAM as the hand-over described it; moves with the image, so that the
// copy need not read a hand-over the move may have overwritten.
Boot_info::Memory_map memory_map;

// The whole image: loader, kernel and boot modules (the image tool's size word).
uint32_t image_bytes()
{
  return *reinterpret_cast<uint32_t const *>(_head + Boot_image::Zimage_end_offset);
}

unsigned long mib_up(uint64_t bytes)
{
  return (unsigned long)((bytes + (1u << Mib_shift) - 1) >> Mib_shift);
}

bool header_valid(Boot_image::Header const &h)
{
  return h.magic == Boot_image::Magic && h.version == Boot_image::Version;
}

// The board's console UART, which the image tool names in the header.
uint32_t console_uart()
{
  return header_valid(boot_image_header) ? boot_image_header.console_uart : uint32_t(Imx6ul_uart1);
}

void uart_putc(char c)
{
  uint32_t const base = console_uart();
  auto reg = [base](uint32_t off) { return reinterpret_cast<uint32_t volatile *>(base + off); };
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

// Where the loader runs while it loads; stops when the RAM cannot hold the system.
uint32_t plan_loader_place(Boot_image::Header const &h)
{
  uint32_t const here = reinterpret_cast<uint32_t>(_head);
  Boot_plan::Plan const p = Boot_plan::make(h, memory_map, here, image_bytes());
  switch (p.status)
    {
    case Boot_plan::Status::No_ram:
      fail("no RAM at the kernel's load address %08x in the boot loader's memory map\n",
           unsigned(h.image_start));
    case Boot_plan::Status::Too_small:
      fail("%lu MiB of RAM at %08lx; the system needs at least %lu MiB (its images end "
           "at %08lx, with the kernel's memory above)\n",
           (unsigned long)(p.ram_size >> Mib_shift), (unsigned long)p.ram_start,
           mib_up(p.least_ram), (unsigned long)p.images_end);
    case Boot_plan::Status::Ok:
      break;
    }
  return p.loader_at;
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

// The file modules, from the image to their places.
void load_modules(Boot_image::Header const &h)
{
  for (uint32_t i = 0; i < h.num_modules && i < Boot_image::Max_modules; ++i)
    {
      Boot_image::Module const &m = h.modules[i];
      if (m.offset && m.offset < image_bytes() && m.size <= image_bytes() - m.offset)
        Libc_k::memmove(reinterpret_cast<char *>(m.paddr), _head + m.offset, m.size);
    }
}

// The boot information where the image tool made room for it, up to the
// end of the modules' range; the KIP points to it.
void write_boot_info(Kip *kip, Boot_image::Header const &h)
{
  if (!h.boot_info || h.boot_info < h.module_start || h.boot_info >= h.module_end)
    return;
  if (Boot_modules::write_info(h, _head, image_bytes(), reinterpret_cast<char *>(h.boot_info),
                               h.boot_info, h.module_end - h.boot_info))
    kip->user_ptr = h.boot_info;
}

// The images' range as reserved, except the boot modules with their boot
// information, every right, which the root pager gives to the root task.
void describe_images(Kip *kip, Boot_image::Header const &h)
{
  uint32_t const ms = h.module_start, me = h.module_end;
  if (ms >= me || ms < h.image_start || me > h.image_end)
    {
      kip->add_mem_desc(Mem_desc(h.image_start, h.image_end - 1, Mem_desc::Reserved));
      return;
    }
  if (h.image_start < ms)
    kip->add_mem_desc(Mem_desc(h.image_start, ms - 1, Mem_desc::Reserved));
  if (me < h.image_end)
    kip->add_mem_desc(Mem_desc(me, h.image_end - 1, Mem_desc::Reserved));
  kip->add_mem_desc(Mem_desc(ms, me - 1, Mem_desc::Type(uint32_t(Mem_desc::Bootloader) | Module_rights_rwx)));
}

// RAM as conventional memory (only what 32-bit physical addresses reach),
// then the images.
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
  describe_images(kip, h);
}

[[noreturn]] void load_and_enter_kernel(Boot_image::Header const &h)
{
  load_segments(h);
  load_modules(h);
  fill_kip(h, memory_map);
  write_boot_info(reinterpret_cast<Kip *>(h.kip_phys), h);

  asm volatile("mcr p15, 0, %0, c7, c5, 0; dsb; isb" ::"r"(0) : "memory");  // ICIALLU
  reinterpret_cast<void (*)()>(h.kernel_entry)();
  fail("the kernel returned\n");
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
  if (!header_valid(h))
    fail("the image carries no kernel (header %08x)\n", unsigned(h.magic));

  read_memory_map(boot_info, &memory_map);
  uint32_t const target = plan_loader_place(h);
  if (target != reinterpret_cast<uint32_t>(_head))
    loader_move(target, image_bytes());
  load_and_enter_kernel(h);
}

// The moved copy goes on here, with the memory map it brought along.
extern "C" [[noreturn]] void bootstrap_moved()
{
  load_and_enter_kernel(boot_image_header);
}

// libgcc's division helpers signal a division by zero through raise().
extern "C" int raise(int)
{
  fail("division by zero\n");
}
