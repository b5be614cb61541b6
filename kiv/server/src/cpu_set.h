#pragma once
// CPU sets as the scheduler protocol words them, and the bitmaps of CPUs a
// scheduler proxy keeps: bit i of word i / 32 stands for CPU i.

#include <cstdint>

#include "q7/types.h"

namespace Kiv {

struct Cpu_set_word
{
  enum : q7_umword_t
  {
    Offset_mask = 0xffffff,
    Granularity_shift = 24,
    Info_granularity_mask = 0x1f,   // bits 24 to 28
    Run_granularity_max = 25,       // above 24 counts as 25
    Map_bits = 32,
  };
};

inline unsigned cpu_words(unsigned num_cpus) { return (num_cpus + 31) / 32; }

inline bool cpu_in(std::uint32_t const *set, unsigned cpu)
{
  return set[cpu / 32] >> (cpu % 32) & 1;
}

// The Info map of set: bit j for group j of 2^g CPUs from the offset
// aligned down to 2^g, at most 32 groups and none past num_cpus. The
// caller answers -34 for an offset at or above num_cpus.
q7_umword_t cpu_info_map(std::uint32_t const *set, unsigned num_cpus, q7_umword_t set_word);

// The CPUs of set that a Run_thread request's word and map select, at
// granularity 0: the first selected CPU as offset, the others relative to
// it (at most 32). None selected: the request's offset and an empty map.
struct Run_cpus
{
  q7_umword_t set_word;
  q7_umword_t map;
};
Run_cpus cpu_run_set(std::uint32_t const *set, unsigned num_cpus, q7_umword_t set_word,
                     q7_umword_t map);

}
