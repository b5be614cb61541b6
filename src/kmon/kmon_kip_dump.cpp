// Printing the kernel info page.

#include "kmon/kmon_kip_dump.h"

#include <stdio.h>
#include <string.h>

#include "kern/kip.h"

namespace {

// The page's fields are cast to this so that they match the %lx and %lu formats.
typedef unsigned long ul;

char const *type_name(unsigned type)
{
  static char const *const names[] = {
    "Undefined", "Conventional", "Reserved", "Dedicated", "Shared",
  };
  // The table covers types 0 to 4; the two larger named types are tested one by one below.
  if (type < sizeof(names) / sizeof(names[0]))
    return names[type];
  if (type == Mem_desc::Bootloader)
    return "Bootloader";
  if (type == Mem_desc::Arch)
    return "Arch";
  return "(undef)";
}

}

void kip_memory_dump(Kip const *kip)
{
  unsigned const count = kip->mem_info & 0xffff;
  printf("Memory (max %u descriptors):\n", count);
  // The count comes from the page itself, so the loop is also bounded by the size of the
  // descriptor array.
  for (unsigned i = 0; i < count && i < Kip::Num_mem_descs; ++i)
    {
      Mem_desc const &d = kip->mem_descs[i];
      // Unused slots are skipped but still counted, so the printed numbers can have gaps.
      if (d.type() == Mem_desc::Undefined)
        continue;
      unsigned long long const start = d.w0 & Mem_desc::Addr_mask;
      // Filling the low ten bits gives the region's last byte, and adding 1 makes the printed end
      // exclusive: 0x1c00 becomes 0x1fff, then 0x2000. The sum is done in 64 bits, so a region
      // that ends at 0xffffffff prints 100000000 and not 0.
      unsigned long long const end = (unsigned long long)(d.w1 | 0x3ff) + 1;
      printf(" %2u:%s [%016llx-%016llx] %s\n", i + 1, d.is_virtual() ? "virt" : "phys", start, end,
             type_name(d.type()));
    }
}

void kip_dump(Kip const *kip)
{
  printf("KIP @ %p\n", static_cast<void const *>(kip));
  // The magic is printed as four characters; the precision stops printf there, as no NUL needs to
  // follow them.
  printf("magic: %.4s  version: 0x%lx\n", reinterpret_cast<char const *>(&kip->magic),
         ul(kip->version));
  printf("freq_cpu: %lukHz\n", ul(kip->freq_cpu));
  printf("freq_bus: %lukHz\n", ul(kip->freq_bus));
  printf("varda0_ip: %08lx varda0_sp: %08lx\n", ul(kip->varda0_ip), ul(kip->varda0_sp));
  printf("varda1_ip: %08lx varda1_sp: %08lx\n", ul(kip->varda1_ip), ul(kip->varda1_sp));
  printf("root_ip:   %08lx root_sp:   %08lx\n", ul(kip->root_ip), ul(kip->root_sp));
  kip_memory_dump(kip);
  printf("user_ptr: %08lx   acpi_rsdp_addr: %08lx\n", ul(kip->user_ptr), ul(kip->acpi_rsdp_addr));
  fputs("Kernel features:", stdout);
  char const *end = reinterpret_cast<char const *>(kip) + sizeof(Kip);
  char const *s = kip->version_strings();
  // The first string is the banner; the features follow it.
  s += strnlen(s, size_t(end - s)) + 1;
  // An empty string ends the features, and so does the end of the structure.
  while (s < end && *s)
    {
      printf(" %s", s);
      s += strnlen(s, size_t(end - s)) + 1;
    }
  putchar('\n');
}
