/*
 * Translates between a CPU bitmap and the offset, granularity and map words of the scheduler
 * protocol. cpu_info_map condenses a set into groups, and cpu_run_set expands a request's groups
 * into single CPUs. Both keep no state and bound their loops by num_cpus.
 */
#include "cpu_set.h"

namespace Kiv {

namespace {

using W = Cpu_set_word;

std::uint64_t smaller(std::uint64_t a, std::uint64_t b) { return a < b ? a : b; }

}

q7_umword_t cpu_info_map(std::uint32_t const *set, unsigned num_cpus, q7_umword_t set_word)
{
  unsigned const g = (set_word >> W::Granularity_shift) & W::Info_granularity_mask;
  // For granularity 2 and offset 5 the base is 4, and CPU 9 sets bit (9 - 4) >> 2 = 1. One CPU of
  // a group is enough to set its bit.
  std::uint64_t const base = (set_word & W::Offset_mask) & ~((std::uint64_t(1) << g) - 1);
  std::uint64_t const end = smaller(base + (std::uint64_t(W::Map_bits) << g), num_cpus);
  q7_umword_t map = 0;
  for (std::uint64_t c = base; c < end; ++c)
    if (cpu_in(set, unsigned(c)))
      map |= q7_umword_t(1) << ((c - base) >> g);
  return map;
}

Run_cpus cpu_run_set(std::uint32_t const *set, unsigned num_cpus, q7_umword_t set_word,
                     q7_umword_t map)
{
  unsigned g = set_word >> W::Granularity_shift;
  if (g > W::Run_granularity_max)
    g = W::Run_granularity_max;
  // The offset is not aligned here: offset 5, granularity 1 and map 2 select CPUs 7 and 8. If the
  // set has both, the result is offset 7 with map 3.
  std::uint64_t const offset = set_word & W::Offset_mask;
  std::uint64_t end = smaller(offset + (std::uint64_t(W::Map_bits) << g), num_cpus);
  Run_cpus r = { q7_umword_t(offset), 0 };
  bool found = false;
  for (std::uint64_t c = offset; c < end; ++c)
    {
      if (!cpu_in(set, unsigned(c)) || !(map >> ((c - offset) >> g) & 1))
        continue;
      if (!found)
        {
          found = true;
          r.set_word = q7_umword_t(c);
          // The new map has 32 bits counted from the first CPU found, so later CPUs are cut off
          // there and the shift below stays under 32.
          end = smaller(end, c + W::Map_bits);
        }
      r.map |= q7_umword_t(1) << (c - r.set_word);
    }
  return r;
}

}
