// The kernel's readers of the options block on any block: the debugger
// command comes out as a prefix of the option's text, ended within its
// buffer, up to the first NUL or blank. The default kernel memory, which
// an option of 0 stands for, for any RAM size that follows the block: at
// most a twelfth of it and 60 MiB.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_check.h"
#include "kern/boot_debug_command.h"
#include "kern/kmem_default_size.h"
#include "kern/koptions.h"

namespace {

enum : Mword { Default_kmem_max = 0x3c00000 };

void check_debug_command(Koptions::Options const &o)
{
  // Both buffers on the heap, exactly as large as the block's field, so
  // that a step beyond either one stops the run.
  auto src = std::make_unique<char[]>(Boot_debug_command_max);
  auto dst = std::make_unique<char[]>(Boot_debug_command_max);
  std::memcpy(src.get(), o.jdb_cmd, Boot_debug_command_max);
  copy_boot_debug_command(dst.get(), src.get());

  size_t n = 0;
  while (n < Boot_debug_command_max && dst[n])
    ++n;
  FUZZ_CHECK(n < Boot_debug_command_max);
  FUZZ_CHECK(std::memcmp(dst.get(), src.get(), n) == 0);
  FUZZ_CHECK(std::memchr(dst.get(), ' ', n) == nullptr);
  FUZZ_CHECK(n == Boot_debug_command_max - 1 || src[n] == 0 || src[n] == ' ');
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  Koptions::Options o{};
  std::memcpy(&o, data, size < sizeof(o) ? size : sizeof(o));
  check_debug_command(o);

  Mword ram = 0;
  if (size >= sizeof(o) + sizeof(ram))
    std::memcpy(&ram, data + sizeof(o), sizeof(ram));
  Mword const kmem = kmem_default_size(ram);
  FUZZ_CHECK(kmem <= Default_kmem_max);
  FUZZ_CHECK(kmem <= ram / 12);
  return 0;
}
