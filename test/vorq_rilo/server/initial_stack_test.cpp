// The program's initial stack, byte for byte, and the stacks too small
// for their arguments.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "initial_stack.h"

namespace {

constexpr std::uint32_t Base = 0x7ff00000, Size = 0x1000;

// A host buffer that stands for the stack at Base. The 0xa5 fill marks bytes nobody wrote, which
// is how the tests see writes outside the block and refused calls that touched something.
struct Stack
{
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(Size, 0xa5);
  Rilo::Stack_window window() { return {bytes.data(), Base, Size}; }
  std::uint32_t word(std::uint32_t address) const
  {
    // Addresses are those of the program, so Base is taken off before the buffer is read. There is
    // no bounds check: callers first make sure that the build succeeded.
    std::uint32_t w;
    std::memcpy(&w, bytes.data() + (address - Base), 4);
    return w;
  }
  // The range is half open; `to` itself is not read, so Base + Size is a valid end.
  std::vector<std::uint32_t> words(std::uint32_t from, std::uint32_t to) const
  {
    std::vector<std::uint32_t> out;
    for (std::uint32_t a = from; a < to; a += 4)
      out.push_back(word(a));
    return out;
  }
};

// These values lie outside the window on purpose: the block stores the pointers, and the strings
// they would name are not needed.
std::uint32_t const argv[] = {0x7fff0100, 0x7fff0108};
std::uint32_t const envp[] = {0x7fff0200};

Rilo::Initial_stack_args dynamic_program()
{
  return {.env_record = 0xb0010000, .kip = 0xaffff000, .aux_record = 0xb0010100,
          .has_phdrs = true, .phdr = 0x10034, .phnum = 6,
          .has_interpreter = true, .entry = 0x10400, .interp_base = 0x400000,
          .envp = envp, .envc = 1, .argv = argv, .argc = 2};
}

}

TEST(Initial_stack, golden_words_of_a_dynamically_linked_program)
{
  Stack s;
  Rilo::Stack_result const r = Rilo::build_initial_stack(s.window(), Base + Size, dynamic_program());
  ASSERT_EQ(0, r.error);
  // The order is argc, the arguments and a zero, the environment and a zero, then pairs of tag and
  // value closed by 0, 0. Pairs 7 and 9 carry interp_base and entry, 5 and 3 carry phnum and phdr,
  // and 240 to 242 the three record addresses.
  std::vector<std::uint32_t> const expected = {
    2, 0x7fff0100, 0x7fff0108, 0,
    0x7fff0200, 0,
    7, 0x400000, 9, 0x10400,
    5, 6, 3, 0x10034,
    14, 0, 13, 0, 12, 0, 11, 0,
    16, 0x2040, 4, 32, 6, 4096,
    240, 0xb0010100, 242, 0xaffff000, 241, 0xb0010000,
    0, 0,
  };
  // 36 words: 8-byte aligned as laid, nothing between block and top.
  EXPECT_EQ(Base + Size - 4 * expected.size(), r.sp);
  EXPECT_EQ(expected, s.words(r.sp, Base + Size));
  // The word just below sp still has the fill, so nothing was written past the lower end of the
  // block.
  EXPECT_EQ(0xa5a5a5a5u, s.word(r.sp - 4));
}

// An odd number of words moves the whole block down by one word, and the
// top (here not 8-byte aligned itself) is aligned first.
TEST(Initial_stack, static_program_is_shifted_to_8_bytes)
{
  // The fields left at zero remove pairs: without has_interpreter, has_phdrs and aux_record, the
  // tags 7, 9, 5, 3 and 240 must not appear. The null envp with envc 0 still leaves its closing
  // zero.
  Rilo::Initial_stack_args a{};
  a.env_record = 0xb0010000;
  a.kip = 0xaffff000;
  a.argv = argv;
  a.argc = 2;
  Stack s;
  std::uint32_t const top = Base + Size - 4;
  // top - 2 is 0x7ff00ffa and aligns down to 0x7ff00ff8. The 25 words would start at 0x7ff00f94,
  // which is no multiple of 8, so the block moves to 0x7ff00f90 and a zero fills 0x7ff00ff4.
  Rilo::Stack_result const r = Rilo::build_initial_stack(s.window(), top - 2, a);
  ASSERT_EQ(0, r.error);
  std::vector<std::uint32_t> const expected = {
    2, 0x7fff0100, 0x7fff0108, 0, 0,
    14, 0, 13, 0, 12, 0, 11, 0,
    16, 0x2040, 4, 32, 6, 4096,
    242, 0xaffff000, 241, 0xb0010000,
    0, 0,
    0, // the word the shift left above the block
  };
  EXPECT_EQ(0u, r.sp % 8);
  EXPECT_EQ((top - 8) - 4 * (expected.size() - 1), r.sp);
  EXPECT_EQ(expected, s.words(r.sp, top - 4));
}

TEST(Initial_stack, sp_outside_the_stack_is_refused)
{
  Stack s;
  // One value lies above the window and two below it. For those below, sp - Base wraps to a huge
  // unsigned number, so room worked out without a range check would look plentiful.
  for (std::uint32_t sp : {Base + Size + 8, Base - 8, 0u}) {
    EXPECT_EQ(-7, Rilo::build_initial_stack(s.window(), sp, dynamic_program()).error);
  }
  EXPECT_EQ(std::vector<std::uint8_t>(Size, 0xa5), s.bytes);
}

// Argument and environment counts around what one stack page holds: the
// block fits and reads back, or nothing is written.
TEST(Initial_stack, fuzzed_argument_counts_near_the_stack_page)
{
  // The fixed seed makes each run draw the same rounds, so a failure can be repeated.
  std::mt19937 random(33);
  // There are 1024 + 64 = 1088 entries, while total reaches at most 997 - 40 + 79 = 1036, so argv
  // and envp stay inside the array.
  std::vector<std::uint32_t> pointers(Size / 4 + 64);
  for (std::uint32_t i = 0; i < pointers.size(); ++i)
    pointers[i] = 0x7fff0000 + 8 * i;
  constexpr unsigned Fixed_words = 27; // argc, two zeros, 12 aux pairs
  for (int round = 0; round < 2000; ++round) {
    Rilo::Initial_stack_args a{};
    a.env_record = 1;
    a.kip = 2;
    a.has_phdrs = true;
    unsigned const near = Size / 4 - Fixed_words;
    unsigned const total = near - 40 + random() % 80;
    a.argc = random() % (total + 1);
    a.envc = total - a.argc;
    a.argv = pointers.data();
    a.envp = pointers.data() + a.argc;
    // Tops lie 0 to 28 bytes under the end in steps of a word, so about half of them need aligning
    // first.
    std::uint32_t const top = Base + Size - 4 * (random() % 8);
    Stack s;
    Rilo::Stack_result const r = Rilo::build_initial_stack(s.window(), top, a);
    // The block is rounded up to 8 bytes. With 997 pointers it is 4 * 1024 = 4096 bytes, which
    // fits only when top is the very end, and then sp equals Base.
    std::uint64_t const need = (4ull * (total + Fixed_words) + 7) & ~7ull;
    SCOPED_TRACE(testing::Message() << "argc " << a.argc << " envc " << a.envc << " top "
                                    << std::hex << top);
    if (need > (top & ~7u) - Base) {
      ASSERT_EQ(-7, r.error);
      ASSERT_EQ(std::vector<std::uint8_t>(Size, 0xa5), s.bytes);
      continue;
    }
    ASSERT_EQ(0, r.error);
    ASSERT_EQ(0u, r.sp % 8);
    ASSERT_GE(r.sp, Base);
    ASSERT_EQ(a.argc, s.word(r.sp));
    std::uint32_t p = r.sp + 4;
    for (unsigned i = 0; i < a.argc; ++i, p += 4)
      ASSERT_EQ(a.argv[i], s.word(p));
    ASSERT_EQ(0u, s.word(p));
    p += 4;
    for (unsigned i = 0; i < a.envc; ++i, p += 4)
      ASSERT_EQ(a.envp[i], s.word(p));
    ASSERT_EQ(0u, s.word(p));
    // p rests on the zero after the environment, so p + 4 is the first tag, 5 because has_phdrs is
    // set.
    ASSERT_EQ(5u, s.word(p + 4));
    ASSERT_LE(r.sp + need, top);
    // When the block fills the stack down to Base, there is no byte below it to look at.
    if (r.sp > Base) {
      ASSERT_EQ(0xa5u, s.bytes[r.sp - Base - 1]);
    }
  }
}
