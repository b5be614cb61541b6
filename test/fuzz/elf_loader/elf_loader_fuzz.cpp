// The ELF loader on any file: it ends in a runtime error or a load, and
// never views, copies or attaches outside the file or its own memory.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz_check.h"
#include "q7/dbg.h"
#include "q7/log.h"
#include "q7/re/ldr/elf_loader.h"
#include "recording_app.h"

// The runtime's output streams end in the kernel log, which a fuzzer has not.
extern "C" void q7_log_write(q7_umword_t, char const *, unsigned long) {}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  Vorq::Dbg::level = 0x80;
  Vorq::Dbg const dbg{ 0x80, "KIV", "ldr" };
  Ldr_test::Recording_app app;
  app.info().kip_address = 0xaffff000;
  // The file is its own interpreter too, whatever name it gives.
  int const f = app.add_file("rom/vorq", std::vector<uint8_t>(data, data + size));
  Ldr::Elf_loader<Ldr_test::Recording_app, Vorq::Dbg> loader;
  try
    {
      loader.read_program_info(app, f, dbg);
      loader.load(app, f, "rom/vorq", dbg);
      FUZZ_CHECK(app.info().stack_size >= 0x1000 && app.info().stack_size % 0x1000 == 0);
      FUZZ_CHECK(uint64_t(app.info().stack_addr) + app.info().stack_size <= 0xffffffffu);
    }
  catch (Q7::Runtime_error const &)
    {}
  FUZZ_CHECK(!app.outside);
  FUZZ_CHECK(app.views == 0);
  for (auto const &a : app.attached)
    FUZZ_CHECK(a.size && uint64_t(a.addr) + a.size <= (uint64_t(1) << 32));
  return 0;
}
