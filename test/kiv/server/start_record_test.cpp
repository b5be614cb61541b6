// The start record a new program finds on its stack, byte for byte, the
// word it moves down by to align argc, its bound at the top page, and the
// argument splitter.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "next_argument.h"
#include "q7/runtime_error.h"
#include "start_record.h"

namespace Kiv {

namespace {

enum : uint32_t { Top = 0x80100000 };

// A top page with a page below it that nothing may touch.
struct Stack_fixture
{
  std::vector<uint8_t> mem = std::vector<uint8_t>(2 * Stack_writer::Page, 0);
  // The writer starts at the end of the buffer, which stands for address Top, and moves down. It
  // takes its pointer from mem, so mem must be declared before it.
  Stack_writer s{ mem.data() + mem.size(), Top };
  Ldr::Prog_start_info info;
  std::vector<Text> names;

  Stack_fixture()
  {
    info.kip_address = 0xaffff000;
    info.dyn_phdr = 0x10034;
    info.dyn_phnum = 3;
    for (char const *n : { "icu", "kip", "kmon", "log", "rom", "varda0" })
      names.push_back(Text{ n, strlen(n) });
  }

  uint32_t write(char const *args)
  {
    // The strings go in first because the record holds their addresses; aligning to 8 then gives
    // the record a fixed start below them.
    Pushed_strings const p = push_arguments(s, Text{ "rom/hello", 9 }, Text{ args, strlen(args) });
    s.align(8);
    return write_start_record(s, Start_record_input{ p, &info, names.data(), unsigned(names.size()) });
  }
  // Addresses are those the new program would see; local() turns one into a place in the buffer.
  uint32_t word(uint32_t a) const
  {
    uint32_t w;
    memcpy(&w, s.local(a), 4);
    return w;
  }
  bool lower_page_untouched() const
  {
    for (unsigned i = 0; i < Stack_writer::Page; ++i)
      if (mem[i])
        return false;
    return true;
  }
};

// A table entry is six words: capability, flags, then the name from the third word on, padded with
// zeros.
std::vector<uint32_t> entry(uint32_t cap, char const *name)
{
  std::vector<uint32_t> w(6, 0);
  w[0] = cap;
  memcpy(&w[2], name, strlen(name));
  return w;
}

TEST(Start_record, is_the_golden_image)
{
  Stack_fixture f;
  uint32_t const sp = f.write("a 'b c'");
  ASSERT_EQ(sp, 0x800ffe80u);

  // Addresses follow from the sizes. "rom/hello" with its zero takes 10 bytes below 0x80100000, so
  // it lies at 0x800ffff6; "a" takes 2 and "b c" 4, ending at 0x800ffff0. From sp, 32 words (0x80
  // bytes) lead to the environment at 0x800fff00, and its 13 words to the capability table at
  // 0x800fff34.
  std::vector<uint32_t> want = {
    3, 0x800ffff6, 0x800ffff4, 0x800ffff0, 0,        // argc, argv, its end
    0,                                               // no environment
    5, 3, 4, 32, 3, 0x10034, 14, 0, 13, 0, 12, 0, 11, 0, 6, 4096, 16, 0x2040,
    240, 0x800fffdc, 242, 0xaffff000, 241, 0x800fff00, 0, 0,
    0x13000, 0x10000, 0x11000, 0x5000, 0x3000, 0x2000, 0x7000, 0xfffff800, 0xfffff800, 0x1b,
    0xb3000310, 0xb3000200, 0x800fff34,
  };
  // The entries appear in the reverse order of names, closed by one with an empty name.
  for (auto const &e : { entry(0x1a000, "varda0"), entry(0x19000, "rom"), entry(0x18000, "log"),
                         entry(0xa000, "kmon"), entry(0x17000, "kip"), entry(0x16000, "icu"),
                         entry(0xfffff800, "") })
    want.insert(want.end(), e.begin(), e.end());
  // The last entry is six words long, so its second word is the fifth from the end.
  want[want.size() - 5] = 0xffffffff;               // the terminator's flags
  for (uint32_t w : { 0x800ffff6u, 0x14000u, 2u, 0u, 0xffffffffu })
    want.push_back(w);

  std::vector<uint32_t> got((0x800ffff0 - sp) / 4);
  memcpy(got.data(), f.s.local(sp), got.size() * 4);
  EXPECT_EQ(got, want);
  EXPECT_EQ(std::string(reinterpret_cast<char const *>(f.s.local(0x800ffff0)), 16),
            std::string("b c\0a\0rom/hello\0", 16));
  EXPECT_TRUE(f.lower_page_untouched());
}

TEST(Start_record, an_even_argc_moves_the_blocks_below_the_environment_down_a_word)
{
  Stack_fixture f;
  uint32_t const sp = f.write("a");
  EXPECT_EQ(sp % 8, 0u);
  // Two arguments make 31 words below the environment, which would start at 0x800ffe84. That is no
  // multiple of 8, so the blocks move down to 0x800ffe80 and leave a gap word at 0x800ffefc.
  EXPECT_EQ(sp, 0x800ffe80u);
  EXPECT_EQ(f.word(sp), 2u);
  EXPECT_EQ(f.word(sp + 4), 0x800ffff6u);
  EXPECT_EQ(f.word(sp + 8), 0x800ffff4u);
  EXPECT_EQ(f.word(0x800ffe94), 5u);                 // the aux vector's first pair
  EXPECT_EQ(f.word(0x800ffef8), 0u);                 // its {0, 0} ends a word lower
  EXPECT_EQ(f.word(0x800fff00), 0x13000u);           // the environment stays
}

TEST(Start_record, a_backtrace_service_is_environment_word_8)
{
  Stack_fixture f;
  f.info.dbg_events = 0x41000;
  uint32_t const sp = f.write("a");
  uint32_t const env = 0x800fff00;
  ASSERT_EQ(f.word(env), 0x13000u);
  EXPECT_EQ(f.word(env + 7 * 4), 0xfffff800u);       // the loader's signal interface
  // The word holds the slot the program finds the service in, not the 0x41000 given in info;
  // without a service it is 0xfffff800, as in the golden image.
  EXPECT_EQ(f.word(env + 8 * 4), 0x15000u);
  EXPECT_EQ(f.word(sp), 2u);
}

TEST(Start_record, an_interpreted_program_gets_its_entry_and_the_interpreter_base)
{
  Stack_fixture f;
  f.info.dyn_entry = 0x10100;
  f.info.interp_base = 0x400000;
  f.info.dyn_phdr = 0;
  uint32_t const sp = f.write("");
  EXPECT_EQ(f.word(sp), 1u);
  // Skips argc, one argument pointer, the end of argv and the empty environment's zero.
  uint32_t const aux = sp + 4 * 3 + 4;
  EXPECT_EQ(f.word(aux), 7u);
  EXPECT_EQ(f.word(aux + 4), 0x400000u);
  EXPECT_EQ(f.word(aux + 8), 9u);
  EXPECT_EQ(f.word(aux + 12), 0x10100u);
  // With dyn_phdr 0 the three program header pairs (5, 4, 3) are left out, so 14 follows the entry
  // directly.
  EXPECT_EQ(f.word(aux + 16), 14u);
}

TEST(Start_record, arguments_beyond_the_top_page_are_refused_and_nothing_below_is_written)
{
  Stack_fixture f;
  // 3 KiB of arguments: 1,536 of them, whose pointers no longer fit.
  std::string args;
  // The strings alone fit, 3,072 bytes of the 4,096, but 1,537 pointers with the program's name
  // need 6,148 more.
  while (args.size() < 3 * 1024)
    args += "x ";
  try
    {
      f.write(args.c_str());
      FAIL() << "3 KiB of arguments fit";
    }
  catch (Q7::Runtime_error const &e)
    {
      EXPECT_EQ(e.err_no(), -34);
    }
  EXPECT_TRUE(f.lower_page_untouched());

  // The capability table counts too.
  Stack_fixture g;
  // 200 entries of 24 bytes are 4,800, more than a page.
  g.names.assign(200, Text{ "a-name", 6 });
  EXPECT_THROW(g.write("a"), Q7::Runtime_error);
  EXPECT_TRUE(g.lower_page_untouched());
}

TEST(Start_record, named_capabilities_take_slots_from_0x16000_and_kmon_its_own)
{
  Stack_fixture f;
  std::vector<uint32_t> sel;
  for (unsigned i = 0; i < f.names.size(); ++i)
    sel.push_back(named_cap_selector(f.names.data(), unsigned(f.names.size()), i));
  // kmon does not use up a number of the row: log, right after it, gets 0x18000 and not 0x19000.
  EXPECT_EQ(sel, (std::vector<uint32_t>{ 0x16000, 0x17000, 0xa000, 0x18000, 0x19000, 0x1a000 }));
}

TEST(Next_argument, splits_at_white_space_and_takes_quotes_whole)
{
  struct Row
  {
    char const *in;
    // A quote counts only at the start of an argument; inside one it is an ordinary character. An
    // unclosed quote and an empty pair both give an empty argument, which the loop below takes as
    // the end, so the b after '' is not reached.
    std::vector<std::string> args;
  };
  Row const rows[] = {
    { "a 'b c' d", { "a", "b c", "d" } },
    { "a 'b", { "a" } },
    { "  \t a\"b\"c ", { "a\"b\"c" } },
    { "\"x y\"z", { "x y", "z" } },
    { "a '' b", { "a" } },
    { "", {} },
    { "   ", {} },
    { "one", { "one" } },
  };
  for (Row const &r : rows)
    {
      std::vector<std::string> got;
      Text t{ r.in, strlen(r.in) };
      for (Argument_split a = next_argument(t); !a.arg.empty(); a = next_argument(a.rest))
        got.emplace_back(a.arg.p, a.arg.len);
      EXPECT_EQ(got, r.args) << r.in;
    }
  // A NUL ends the string.
  char const with_nul[] = { 'a', 0, 'b' };
  Argument_split const a = next_argument(Text{ with_nul, 3 });
  EXPECT_EQ(std::string(a.arg.p, a.arg.len), "a");
  // The length given is 3, but nothing behind the zero is handed on, so b cannot become an
  // argument.
  EXPECT_TRUE(a.rest.empty());
}

}

}
