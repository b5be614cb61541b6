// Frames: libunwind's registers in the exception state, the backing region
// of an address, the lines print_frame writes, and the walk that ends on a
// cap or a repeated frame.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frame_walk.h"
#include "register_map.h"

namespace {

struct Region
{
  q7_umword_t start, end;
  std::string name;
  uint64_t offset;
  long info_error;
};

// A region map over a table of regions.
class Fake_regions final : public Region_source
{
public:
  explicit Fake_regions(std::vector<Region> r) : _regions(std::move(r)) {}

  long find(q7_umword_t addr, q7_umword_t *start) override
  {
    for (Region const &r : _regions)
      if (addr >= r.start && addr <= r.end)
        {
          *start = r.start;
          return 0;
        }
    return -2;
  }

  long get_info(q7_umword_t start, char *name, q7_umword_t capacity, uint64_t *offset) override
  {
    for (Region const &r : _regions)
      if (r.start == start)
        {
          if (r.info_error)
            return r.info_error;
          snprintf(name, capacity, "%s", r.name.c_str());
          *offset = r.offset;
          return 0;
        }
    return -2;
  }

private:
  std::vector<Region> _regions;
};

// What print_frame wrote into a memory stream.
class Output
{
public:
  Output() : out(open_memstream(&_text, &_size)) {}
  ~Output()
  {
    fclose(out);
    free(_text);
  }
  std::string text()
  {
    fflush(out);
    return std::string(_text, _size);
  }
  FILE *out;

private:
  char *_text = nullptr;
  size_t _size = 0;
};

Elf_image an_image{};

int symbol_lookup(Elf_image *, unsigned long segbase, unsigned long mapoff, uintptr_t ip,
                  char *buf, size_t len, uintptr_t *offset)
{
  if (ip < 0x10200)
    return -10;
  snprintf(buf, len, "%s", ip < 0x10300 ? "_ZN6Victim5crashEv" : "c_function");
  *offset = ip - 0x10200 + (segbase & 0xfff) + mapoff;
  return 0;
}

Frame_record record(char const *name, uint32_t start, uint32_t link, Elf_image *image, FILE *out)
{
  Frame_record f;
  memset(&f, 0, sizeof f);
  snprintf(f.name, sizeof f.name, "%s", name);
  f.start = start;
  f.link_address = link;
  f.image = image;
  f.out = out;
  f.proc_name = symbol_lookup;
  return f;
}

}

TEST(Register_map, core_registers_only)
{
  q7_exc_regs s;
  q7_umword_t *w = reinterpret_cast<q7_umword_t *>(&s);
  for (unsigned i = 0; i < Exc_state_words; ++i)
    w[i] = i;
  for (int reg = 0; reg <= 12; ++reg)
    EXPECT_EQ(q7_umword_t(reg + 2), *exc_state_register(&s, reg));
  EXPECT_EQ(15u, *exc_state_register(&s, 13));
  EXPECT_EQ(16u, *exc_state_register(&s, 14));
  EXPECT_EQ(18u, *exc_state_register(&s, 15));
  for (int reg : { -1, 16, 17, 128 })
    EXPECT_EQ(nullptr, exc_state_register(&s, reg)) << reg;
}

TEST(Backing_region, start_offset_and_name)
{
  Fake_regions rm({ { 0x10000, 0x17fff, "rom/bt_victim", 0, 0 },
                    { 0x20000, 0x20fff, "rom/bt_victim", 0x7234, 0 },
                    { 0x30000, 0x30fff, "", 0, 0 },
                    { 0x40000, 0x40fff, "x", 0, -14 },
                    { 0x50000, 0x50fff, std::string(120, 'n'), 0x1000, 0 } });
  struct Case
  {
    q7_umword_t addr;
    long result;
    q7_umword_t start, offset;
    char const *name;
  } const table[] = {
    { 0x102f4, 0, 0x10000, 0, "rom/bt_victim" },
    // start - offset page aligned: the region's page with the offset's
    // place in its page
    { 0x20010, 0, 0x20234, 0x7234, "rom/bt_victim" },
    { 0x30010, -1, 0, 0, "" },        // anonymous
    { 0x40010, -14, 0, 0, "" },       // the region map's error
    { 0x60000, -2, 0, 0, "" },        // no region
  };
  for (auto const &c : table)
    {
      q7_umword_t start = 0, offset = 0;
      char name[32] = "";
      EXPECT_EQ(c.result, find_backing_region(rm, c.addr, &start, &offset, name, sizeof name))
        << std::hex << c.addr;
      EXPECT_EQ(c.start, start) << std::hex << c.addr;
      EXPECT_EQ(c.offset, offset) << std::hex << c.addr;
      EXPECT_STREQ(c.name, name) << std::hex << c.addr;
    }
  // A name longer than the caller's buffer (and than the 100 bytes asked
  // for) is cut and terminated.
  q7_umword_t start, offset;
  char small[8];
  ASSERT_EQ(0, find_backing_region(rm, 0x50000, &start, &offset, small, sizeof small));
  EXPECT_STREQ("nnnnnnn", small);
}

TEST(Print_frame, golden_lines)
{
  struct Case
  {
    char const *what;
    char const *region;
    uint32_t start, link;
    Elf_image *image;
    uintptr_t pc;
    char const *file;
    int line;
    char const *function;
    char const *expected;
  } const table[] = {
    { "file and line", "rom/bt_victim", 0x10000, 0x10000, &an_image, 0x102f4, "victim.c", 12,
      "crash_here", "#0 0x000102f4 = 0x102f4@rom/bt_victim: crash_here() at victim.c:12\n" },
    { "a C++ function demangled", "rom/bt_victim", 0x10000, 0x10000, &an_image, 0x102f4,
      "victim.cc", 7, "_ZN6Victim5crashEv",
      "#0 0x000102f4 = 0x102f4@rom/bt_victim: Victim::crash() at victim.cc:7\n" },
    // A plain name is no mangled one, even where the demangler would take
    // it for a type ("float").
    { "a region loaded elsewhere", "rom/libld-q7.so.1", 0xb0001000, 0x1000, &an_image, 0x1234,
      nullptr, 0, "f",
      "#0 0xb0001234 = 0x1234@rom/libld-q7.so.1: f()\n" },
    { "anonymous region", "", 0, 0, nullptr, 0x7fff0000, nullptr, 0, nullptr,
      "#0 0x7fff0000: unknown\n" },
    { "no symbol", "rom/bt_victim", 0x10000, 0x10000, &an_image, 0x10100, nullptr, 0, nullptr,
      "#0 0x00010100 = 0x10100@rom/bt_victim: unknown\n" },
    { "no image", "rom/gone", 0x10000, 0, nullptr, 0x10, nullptr, 0, nullptr,
      "#0 0x00010010 = 0x10@rom/gone: unknown\n" },
    { "symbol and offset", "rom/bt_victim", 0x10000, 0x10000, &an_image, 0x10210, nullptr, 0,
      nullptr, "#0 0x00010210 = 0x10210@rom/bt_victim: Victim::crash()+0x10\n" },
    { "a symbol the demangler does not take", "rom/bt_victim", 0x10000, 0x10000, &an_image,
      0x10304, nullptr, 0, nullptr,
      "#0 0x00010304 = 0x10304@rom/bt_victim: c_function()+0x104\n" },
    { "only the line known", "rom/bt_victim", 0x10000, 0x10000, &an_image, 0x102f4, nullptr, 12,
      "crash_here", "#0 0x000102f4 = 0x102f4@rom/bt_victim: crash_here() at ??:12\n" },
    { "only the file known", "rom/bt_victim", 0x10000, 0x10000, &an_image, 0x102f4, "v.c", 0,
      "crash_here", "#0 0x000102f4 = 0x102f4@rom/bt_victim: crash_here() at v.c:0\n" },
  };
  for (auto const &c : table)
    {
      Output o;
      Frame_record f = record(c.region, c.start, c.link, c.image, o.out);
      EXPECT_EQ(1, print_frame(&f, c.pc, c.file, c.line, c.function)) << c.what;
      EXPECT_EQ(c.expected, o.text()) << c.what;
      EXPECT_EQ(1, f.number) << c.what;
    }
}

namespace {

// A stack of (ip, sp) pairs; stepping past the last answers end.
class Fake_cursor final : public Frame_cursor
{
public:
  Fake_cursor(std::vector<std::pair<uint32_t, uint32_t>> frames, int end)
  : _frames(std::move(frames)), _end(end)
  {}
  int get_ip(uint32_t *ip) override
  {
    *ip = _frames[_i].first;
    return 0;
  }
  int get_sp(uint32_t *sp) override
  {
    *sp = _frames[_i].second;
    return 0;
  }
  int step() override
  {
    ++steps;
    if (_i + 1 >= _frames.size())
      return _end;
    ++_i;
    return 1;
  }
  int steps = 0;

private:
  std::vector<std::pair<uint32_t, uint32_t>> _frames;
  size_t _i = 0;
  int _end;
};

// Files that are never there.
class No_files final : public File_source
{
public:
  bool map(char const *, void **, size_t *) override { return false; }
  void unmap(void *, size_t) override {}
};

// A file that is only an ELF header: an image without segments, linked at
// 0.
class Header_only_files final : public File_source
{
public:
  bool map(char const *, void **image, size_t *size) override
  {
    memcpy(_header.e_ident, ELFMAG, SELFMAG);
    _header.e_ident[EI_CLASS] = ELFCLASS32;
    _header.e_ident[EI_VERSION] = EV_CURRENT;
    *image = &_header;
    *size = sizeof _header;
    return true;
  }
  void unmap(void *, size_t) override {}

private:
  Elf32_Ehdr _header{};
};

// Line information of two functions: "caller" up to 0x10, "next" from
// there on, each address its own line.
int two_functions(Elf_image *, uintptr_t pc, Frame_record *f)
{
  return print_frame(f, pc, "v.c", int(pc), pc < 0x10 ? "caller" : "next");
}

// Symbols of the same two functions.
int two_symbols(Elf_image *, unsigned long, unsigned long, uintptr_t ip, char *buf, size_t len,
                uintptr_t *offset)
{
  bool const caller = ip < 0x10010;
  snprintf(buf, len, "%s", caller ? "caller" : "next");
  *offset = ip - (caller ? 0x10000 : 0x10010);
  return 0;
}

unsigned count_lines(std::string const &s)
{
  unsigned n = 0;
  for (char c : s)
    n += c == '\n';
  return n;
}

struct Walk : ::testing::Test
{
  Fake_regions rm{ { { 0x10000, 0x17fff, "rom/gone", 0, 0 } } };
  No_files files;
  Elf_image_cache images{ &files };
  Output o;
  Frame_sources sources{ &rm, &images, nullptr, nullptr, o.out };
};

}

TEST_F(Walk, every_frame_numbered_until_the_last_step)
{
  Fake_cursor c({ { 0x10010, 0x7000 }, { 0x20000, 0x7010 }, { 0x10020, 0x7020 } }, 0);
  EXPECT_EQ(0, print_frames(c, sources));
  EXPECT_EQ("#0 0x00010010 = 0x10@rom/gone: unknown\n"
            "#1 0x00020000: unknown\n"
            "#2 0x00010020 = 0x20@rom/gone: unknown\n",
            o.text());
}

// A call that never returns may be its function's last instruction: the
// return address is then the next function's first. A caller's frame is
// named by its call, and keeps its own address.
TEST_F(Walk, a_caller_is_named_by_its_call_not_by_its_return_address)
{
  Header_only_files header;
  Elf_image_cache cache{ &header };
  Fake_regions one{ { { 0x10000, 0x17fff, "rom/victim", 0, 0 } } };
  Frame_sources s{ &one, &cache, two_functions, two_symbols, o.out };
  Fake_cursor c({ { 0x10010, 0x7000 }, { 0x10010, 0x7010 } }, 0);
  EXPECT_EQ(0, print_frames(c, s));
  Output symbols;
  s.lines = nullptr;
  s.out = symbols.out;
  Fake_cursor again({ { 0x10010, 0x7000 }, { 0x10010, 0x7010 } }, 0);
  EXPECT_EQ(0, print_frames(again, s));
  EXPECT_EQ("#0 0x00010010 = 0x10@rom/victim: next() at v.c:16\n"
            "#1 0x00010010 = 0x10@rom/victim: caller() at v.c:15\n",
            o.text());
  EXPECT_EQ("#0 0x00010010 = 0x10@rom/victim: next()+0x0\n"
            "#1 0x00010010 = 0x10@rom/victim: caller()+0x10\n",
            symbols.text());
}

TEST_F(Walk, a_failed_step_ends_the_walk_with_its_error)
{
  Fake_cursor c({ { 0x10010, 0x7000 } }, -7);
  EXPECT_EQ(-7, print_frames(c, sources));
  EXPECT_EQ(1u, count_lines(o.text()));
}

// A step that does not move (libunwind answers 1 for the same frame) and
// a stack that never ends both stop, so the program's exit always follows.
TEST_F(Walk, repeated_frames_and_endless_stacks_stop)
{
  Fake_cursor same({ { 0x10010, 0x7000 }, { 0x10010, 0x7000 }, { 0x10010, 0x7000 } }, 1);
  EXPECT_EQ(0, print_frames(same, sources));
  EXPECT_EQ(1u, count_lines(o.text()));

  std::vector<std::pair<uint32_t, uint32_t>> endless;
  for (uint32_t i = 0; i < 1000; ++i)
    endless.push_back({ 0x10000 + 4 * i, 0x7000 + 8 * i });
  Fake_cursor deep(endless, 1);
  Output o2;
  sources.out = o2.out;
  EXPECT_EQ(0, print_frames(deep, sources));
  EXPECT_EQ(unsigned(Max_frames), count_lines(o2.text()));
  EXPECT_EQ(Max_frames, deep.steps);
  // The same sp with another pc is a new frame (a leaf's caller).
  Fake_cursor leaf({ { 0x10010, 0x7000 }, { 0x10020, 0x7000 } }, 0);
  Output o3;
  sources.out = o3.out;
  EXPECT_EQ(0, print_frames(leaf, sources));
  EXPECT_EQ(2u, count_lines(o3.text()));
}
