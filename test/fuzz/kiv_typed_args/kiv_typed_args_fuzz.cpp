// The factory's typed-argument parser on any words: every argument it
// keeps lies inside them, strings end before their payload does, and a
// header whose payload runs past the message is refused.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_check.h"
#include "typed_args.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  static q7_umword_t words[Q7_UTCB_MR_COUNT];
  unsigned const n = unsigned(size / 4 < Q7_UTCB_MR_COUNT ? size / 4 : Q7_UTCB_MR_COUNT);
  std::memcpy(words, data, n * 4);
  Kiv::Typed_args a;
  long const r = Kiv::parse_typed_args(words, n, 1, &a);
  FUZZ_CHECK(r == 0 || r == -1001);
  if (r)
    return 0;
  auto const *begin = reinterpret_cast<char const *>(words);
  unsigned const kept = a.count < Kiv::Typed_args::Max ? a.count : unsigned(Kiv::Typed_args::Max);
  for (unsigned i = 0; i < kept; ++i)
    if (a.arg[i].type == Kiv::Typed_arg::String && a.arg[i].string.len)
      FUZZ_CHECK(a.arg[i].string.p >= begin + 8
                 && a.arg[i].string.p + a.arg[i].string.len <= begin + n * 4);
  FUZZ_CHECK(a.count <= n);
  return 0;
}
