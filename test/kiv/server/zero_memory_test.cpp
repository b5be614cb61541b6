// Zeroing words: every byte of the range, whatever part of a round is
// left over, and not one byte beyond it.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zero_memory.h"

namespace {

using Kiv::Addr;

enum : Addr { Guard = 64 };

TEST(Zero_words, zeroes_exactly_the_range)
{
  // Empty, one word, less than a round, whole rounds, rounds and a rest,
  // 512 KiB (the array at 512 MiB).
  for (Addr n : { 0u, 4u, 124u, 1020u, 1024u, 1028u, 4096u, 4096u + 1020u, 0x80000u })
    {
      std::vector<std::uint32_t> words((n + 2 * Guard) / 4, 0xa5a5a5a5u);
      auto *bytes = reinterpret_cast<unsigned char *>(words.data());
      Kiv::zero_words(reinterpret_cast<Addr>(bytes + Guard), n);
      for (Addr i = 0; i < n + 2 * Guard; ++i)
        ASSERT_EQ(bytes[i], i >= Guard && i < Guard + n ? 0 : 0xa5) << "size " << n << ", byte " << i;
    }
}

}
