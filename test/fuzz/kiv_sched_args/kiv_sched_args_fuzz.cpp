// A scheduler-proxy create on any words, and the CPU sets a proxy builds
// from its masks: a band that is accepted lies under the allocator's limit
// with the limit above the offset, and every CPU a Run_thread or an Info
// answer names is one the masks allow, below the number of CPUs.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu_set.h"
#include "fuzz_check.h"
#include "sched_args.h"

namespace {

enum : unsigned { Max_cpus = 96 };

void check_sets(std::uint32_t const *set, unsigned num_cpus, q7_umword_t word, q7_umword_t map)
{
  Kiv::Run_cpus const r = Kiv::cpu_run_set(set, num_cpus, word, map);
  FUZZ_CHECK(r.set_word <= Kiv::Cpu_set_word::Offset_mask);
  for (unsigned i = 0; i < 32; ++i)
    if (r.map >> i & 1)
      {
        std::uint64_t const cpu = std::uint64_t(r.set_word) + i;
        FUZZ_CHECK(cpu < num_cpus);
        FUZZ_CHECK(Kiv::cpu_in(set, unsigned(cpu)));
      }
  if ((word & Kiv::Cpu_set_word::Offset_mask) >= num_cpus)
    return;
  q7_umword_t const info = Kiv::cpu_info_map(set, num_cpus, word);
  if (!(word >> 24 & 0x1f))
    for (unsigned j = 0; j < 32; ++j)
      if (info >> j & 1)
        {
          std::uint64_t const cpu = (word & Kiv::Cpu_set_word::Offset_mask) + j;
          FUZZ_CHECK(cpu < num_cpus && Kiv::cpu_in(set, unsigned(cpu)));
        }
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  q7_umword_t head[3];
  if (!take_head(data, size, head))
    return 0;
  static q7_umword_t words[Q7_UTCB_MR_COUNT];
  unsigned const n = unsigned(size / 4 < Q7_UTCB_MR_COUNT ? size / 4 : Q7_UTCB_MR_COUNT);
  std::memcpy(words, data, n * 4);

  unsigned const prio_limit = head[0] % 4 ? 300000 : 0;
  Kiv::Typed_args a;
  if (Kiv::parse_typed_args(words, n, 1, &a))
    return 0;
  Kiv::Sched_args s;
  long const r = Kiv::decode_sched_args(a, prio_limit, &s);
  FUZZ_CHECK(r == 0 || r == -19 || r == -22 || r == -34);
  if (r)
    return 0;
  FUZZ_CHECK(prio_limit && s.limit <= long(prio_limit) && s.offset < s.limit);
  FUZZ_CHECK(s.mask_count <= Kiv::Typed_args::Max);

  // The proxy's set: the masks over the CPUs there are.
  unsigned const num_cpus = head[1] % (Max_cpus + 1);
  std::uint32_t set[Max_cpus / 32] = {};
  for (unsigned i = 0; i < Kiv::cpu_words(num_cpus); ++i)
    set[i] = i < s.mask_count ? s.masks[i] : 0;
  if (num_cpus % 32)
    set[num_cpus / 32] &= (std::uint32_t(1) << (num_cpus % 32)) - 1;
  check_sets(set, num_cpus, head[2], s.mask_count ? s.masks[0] : 0xffffffff);
  return 0;
}
