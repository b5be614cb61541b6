// The ring's size from the kernel options' request, and the memory that
// must stand behind it.

#include <gtest/gtest.h>

#include "kmon/tbuf_size.h"

namespace {

Mword map_all(Mword bytes) { return bytes; }
Mword map_half(Mword bytes) { return bytes / 2; }

TEST(Tbuf_size, requests_round_up_to_a_power_of_two_from_64)
{
  struct { Unsigned32 request; Tbuf_map_fn map; Tbuf_size_error error; Unsigned32 entries;
           Mword got; } const cases[] = {
    { 0, map_all, Tbuf_size_ok, 64, 4096 },
    { 1, map_all, Tbuf_size_ok, 64, 4096 },
    { 100, map_all, Tbuf_size_ok, 128, 8192 },
    { 32768, map_all, Tbuf_size_ok, 32768, 2u << 20 },
    { 131072, map_all, Tbuf_size_ok, 131072, 8u << 20 },
    // 16 MiB would be needed: never mapped, 8 MiB count as got.
    { 131073, map_all, Tbuf_no_memory, 262144, 8u << 20 },
    { 0x800000, map_all, Tbuf_no_memory, 0x800000, 8u << 20 },
    { 0x800001, map_all, Tbuf_too_many_entries, 0x800000, 0 },
    { 1000, map_half, Tbuf_no_memory, 1024, 32768 },
  };
  for (auto const &c : cases)
    {
      Tbuf_size s = tbuf_size_ring(c.request, c.map);
      EXPECT_EQ(s.error, c.error) << c.request;
      EXPECT_EQ(s.entries, c.entries) << c.request;
      EXPECT_EQ(s.got, c.got) << c.request;
    }
}

}
