// The root task's command-line parser on any bytes: it reads only them,
// and the init program and its arguments are the default or pieces of
// the text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "cmdline.h"
#include "fuzz_check.h"
#include "kiv_dbg.h"

namespace {

bool inside(Kiv::Text t, std::vector<char> const &in)
{
  return t.len == 0 || (t.p >= in.data() && t.p + t.len <= in.data() + in.size());
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  std::vector<char> const in(data, data + size);   // exactly the input: no NUL behind it
  Vorq::Dbg::level = Kiv::Initial_debug_level;
  Kiv::Start_options o;
  Kiv::parse_options(Kiv::Text{ in.data(), in.size() }, &o);
  FUZZ_CHECK(inside(o.init_arguments, in));
  FUZZ_CHECK(o.init_program.equals("rom/nuv") || inside(o.init_program, in));
  return 0;
}
