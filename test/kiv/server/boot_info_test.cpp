// The boot information as the root task reads it: which command line it
// takes, and that a record, module array or string outside boot memory
// is ignored rather than read.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "boot_kip.h"

namespace {

using Kiv::Boot_info;

// Checks what Boot_info, Boot_memory and Kip_view accept from boot data that may be incomplete or
// point anywhere. Each command-line case gets a fresh Boot_kip, lets its fill function write a
// record, modules and strings, and passes a record address to root_cmdline(). The expected choice
// falls back from the root task's module to the boot command line and then to nothing found. The
// last two tests look at the memory descriptors and the feature strings directly.
enum : std::uint32_t
{
  P = Boot_kip::Phys,
  Record = P + 0x100,
  Array = P + 0x200,
  Strings = P + 0x800,
};

struct Case
{
  char const *what;
  std::function<void(Boot_kip &)> fill;
  std::uint32_t record;
  bool found;
  std::string cmdline;
};

void module(Boot_kip &k, unsigned i, std::uint32_t kind, std::uint32_t cmdline)
{
  k.put(Array + 32 * i, kind);
  k.put(Array + 32 * i + 24, cmdline);
}

// Call it first: cases then overwrite single fields. It stores the count but no module entries, so
// an entry left unfilled is all zero, with kind 0 and no command line.
void standard(Boot_kip &k, unsigned count)
{
  k.put(Record + 8, Strings);
  k.put(Record + 16, Array);
  k.put(Record + 24, count);
  k.put_string(Strings, "boot line");
  k.put_string(Strings + 0x100, "rom/kiv --debug=info");
  k.put_string(Strings + 0x200, "rom/other");
}

TEST(Boot_info, which_command_line_the_root_task_takes)
{
  Case const cases[] = {
    { "the root task's own module", [](Boot_kip &k) {
        standard(k, 2);
        module(k, 0, 0, Strings + 0x200);
        module(k, 1, 3, Strings + 0x100);
      }, Record, true, "rom/kiv --debug=info" },
    { "the first of two root-task modules", [](Boot_kip &k) {
        standard(k, 2);
        // Kind 0xb is taken like 3, whose low bits it shares, so the first module wins over the
        // second.
        module(k, 0, 0xb, Strings + 0x200);
        module(k, 1, 3, Strings + 0x100);
      }, Record, true, "rom/other" },
    { "a root-task module without one: the boot command line", [](Boot_kip &k) {
        standard(k, 1);
        module(k, 0, 3, 0);
      }, Record, true, "boot line" },
    { "no root-task module", [](Boot_kip &k) {
        standard(k, 1);
        module(k, 0, 0, Strings + 0x200);
      }, Record, true, "boot line" },
    { "neither", [](Boot_kip &k) {
        standard(k, 1);
        k.put(Record + 8, 0);
      }, Record, false, "" },
    { "no record", [](Boot_kip &) {}, 0, false, "" },
    { "a record outside boot memory", [](Boot_kip &k) { standard(k, 0); }, P - 0x100, false, "" },
    { "a record that runs past it", [](Boot_kip &k) { standard(k, 0); }, P + Boot_kip::Bytes - 16,
      false, "" },
    { "a module array outside boot memory", [](Boot_kip &k) {
        standard(k, 1);
        module(k, 0, 3, Strings + 0x100);
        k.put(Record + 16, P + Boot_kip::Bytes);
      }, Record, true, "boot line" },
    { "a count that runs past it", [](Boot_kip &k) {
        // From Array to the end of boot memory exactly 0x1e00 / 32 = 240 entries fit, and this
        // asks for 241. The whole array is then ignored, even though its first entry is valid.
        standard(k, (Boot_kip::Bytes - 0x200) / 32 + 1);
        module(k, 0, 3, Strings + 0x100);
      }, Record, true, "boot line" },
    { "a count that wraps", [](Boot_kip &k) {
        // 0x8000001 * 32 is 0x100000020, which in 32 bits shrinks to 0x20, the size of one entry.
        // A check on the wrapped product would accept it.
        standard(k, 0x8000001);
        module(k, 0, 3, Strings + 0x100);
      }, Record, true, "boot line" },
    { "a command line outside boot memory", [](Boot_kip &k) {
        standard(k, 1);
        module(k, 0, 3, P + Boot_kip::Bytes + 4);
      }, Record, true, "boot line" },
    { "a command line without its end in boot memory", [](Boot_kip &k) {
        standard(k, 1);
        std::uint32_t const at = P + Boot_kip::Bytes - 8;
        // Written byte by byte because put_string() would add a NUL. Module and record both point
        // here, so the fallback fails too.
        for (std::uint32_t i = 0; i < 8; ++i)
          k.mem[at - P + i] = 'x';
        module(k, 0, 3, at);
        k.put(Record + 8, at);
      }, Record, false, "" },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      Boot_kip k;
      c.fill(k);
      Boot_info::Cmdline_found const r = Boot_info::root_cmdline(k.memory(), c.record);
      EXPECT_EQ(r.found, c.found);
      // The pointer may be null when nothing was found, and a string must not be built from that.
      EXPECT_EQ(std::string(r.text.p ? r.text.p : "", r.text.len), c.cmdline);
    }
}

TEST(Boot_info, only_physical_boot_loader_descriptors_are_boot_memory)
{
  Boot_kip k;
  // Replaces the descriptor set by the constructor. The first range has another type and the
  // second is virtual, so P itself is no longer boot memory.
  k.set_descs({ { P, P + 0xfff, 1 }, { P + 0x1000, P + 0x1fff, 14, 7, true },
                { 0x90000000, 0x90000fff, 14, 7 } });
  Kiv::Boot_memory const m = k.memory();
  EXPECT_FALSE(m.holds(P, 4));
  EXPECT_FALSE(m.holds(P + 0x1000, 4));
  // The full 0x1000 bytes fit exactly and one more does not. A length of zero is refused even at
  // an address inside the range.
  EXPECT_TRUE(m.holds(0x90000000, 0x1000));
  EXPECT_FALSE(m.holds(0x90000000, 0x1001));
  EXPECT_FALSE(m.holds(0x90000fff, 0));
}

TEST(Kip_view, features_follow_the_banner)
{
  Boot_kip k;
  // The offset is stored in units of 16 bytes: 0x41 * 16 = 0x410. The first string there is the
  // banner, features follow it, and an empty string ends the list, so "late" is not reached.
  k.kip[8] = 0x41;   // the version strings at 0x410
  char const strings[] = "Banner mapdb\0abiver:3\0mapdb\0kmon\0\0late";
  std::memcpy(k.kip + 0x410, strings, sizeof(strings));
  Kiv::Kip_view const v = k.view();
  EXPECT_TRUE(q7_kip_feature(v, "mapdb"));
  EXPECT_TRUE(q7_kip_feature(v, "kmon"));
  EXPECT_FALSE(q7_kip_feature(v, "Banner mapdb"));
  EXPECT_FALSE(q7_kip_feature(v, "late"));
  EXPECT_FALSE(q7_kip_feature(v, "map"));

  // Strings that never end stay inside the page.
  std::memset(k.kip + 0x410, 'a', 4096 - 0x410);
  EXPECT_FALSE(q7_kip_feature(k.view(), "a"));
}

}
