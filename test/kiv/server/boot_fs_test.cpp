// The boot file system: file names from module command lines, ":rw", the
// ".dirinfo" listing and its growth, the memory runs asked of the root
// pager, and the whole build over boot information of the test's own.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "boot_fs.h"
#include "boot_kip.h"
#include "dataspace_cont.h"
#include "kiv_fixture.h"
#include "name_space.h"

namespace {

using Kiv::Addr;
using Kiv::Text;

// Checks how boot modules become files, from the small parts up to the whole build. Table tests
// cover the parsing of module command lines, the growth of the listing and the splitting of memory
// into pieces. For the whole build the fixture writes a boot record, module entries and strings
// into the test's boot memory and runs build_boot_fs() over them. The results are then read from
// three places: the printed text, the name spaces under root, and the pager calls the fake kernel
// recorded.
Text txt(char const *s) { return Text{ s, std::strlen(s) }; }

TEST(Module_file, names_and_the_writable_argument)
{
  // The name is what follows the last slash of the first word, so "dir/" gives an empty one. A
  // backslash keeps the space after it inside the word and itself stays in the name. The argument
  // counts when a later word, without its quotes, is exactly ":rw"; "x:rw" and ":rwx" do not.
  struct Row
  {
    char const *cmdline;
    char const *name;
    bool writable;
  } const rows[] = {
    { "rom/vorq arg", "vorq", false },
    { "rom/data.bin :rw", "data.bin", true },
    { "rom/data.bin x :rw y", "data.bin", true },
    { "rom/data.bin x:rw", "data.bin", false },
    { "rom/data.bin :rwx", "data.bin", false },
    { "rom/data.bin ':rw'", "data.bin", true },
    { "rom/my\\ file.txt :rw", "my\\ file.txt", true },
    { "a/b/c", "c", false },
    { "plain", "plain", false },
    { "dir/", "", false },
    { "", "", false },
  };
  for (Row const &r : rows)
    {
      Kiv::Module_file const f = Kiv::module_file(txt(r.cmdline));
      EXPECT_EQ(std::string(f.name.p, f.name.len), r.name) << r.cmdline;
      EXPECT_EQ(f.writable, r.writable) << r.cmdline;
    }
}

class Boot_fs : public Kiv_fixture
{};

TEST_F(Boot_fs, the_listing_grows_when_a_line_and_its_nul_would_not_fit)
{
  // The listing doubles once old length + new line + NUL exceeds the capacity: 4092 + 5 + 1 = 4098
  // here and 4093 + 3 + 1 = 4097 for exact, but 4092 + 3 + 1 = 4096 for room, which stays at one
  // page.
  Kiv::Dir_listing l;
  std::string const name(4096 - 10, 'n');          // "4086:" + name + "\n" = 4092 bytes
  l.add(Text{ name.data(), name.size() });
  ASSERT_EQ(l.text().len, 4092u);
  EXPECT_EQ(l.capacity(), 4096u);
  l.add(txt("ab"));                                 // "2:ab\n" would fill the last 4 bytes and more
  EXPECT_EQ(l.capacity(), 8192u);
  // Looking at both the old end and the start shows that growing kept the earlier text and
  // appended behind it.
  EXPECT_EQ(std::string(l.text().p + 4092, 5), "2:ab\n");
  EXPECT_EQ(std::string(l.text().p, 5), "4086:");

  Kiv::Dir_listing exact;
  std::string const fill(4096 - 9, 'e');           // "4087:" + name + "\n" = 4093 bytes
  exact.add(Text{ fill.data(), fill.size() });
  exact.add(txt(""));                               // "0:\n" exactly fills the 3 bytes left
  EXPECT_EQ(exact.capacity(), 8192u);

  Kiv::Dir_listing room;
  std::string const less(4096 - 10, 'r');           // 4092 bytes, 4 left
  room.add(Text{ less.data(), less.size() });
  room.add(txt(""));                                // "0:\n" and its NUL fit
  EXPECT_EQ(room.capacity(), 4096u);
}

// collect() is passed as a plain function with a null context, so its results land here. It
// appends, hence the clear() before each use.
std::vector<std::pair<Addr, unsigned>> pieces;
void collect(Addr base, unsigned order, void *) { pieces.emplace_back(base, order); }

TEST(Memory_runs, naturally_aligned_pieces)
{
  // Both ends are inclusive. A piece's order is limited by the alignment of its base as well as by
  // the length left: 0x10000-0x2ffff is 0x20000 bytes long, but 0x10000 is not a multiple of that,
  // so it takes two pieces of order 16.
  struct Row
  {
    Addr a, b;
    std::vector<std::pair<Addr, unsigned>> expected;
  } const rows[] = {
    { 0x10000, 0x2ffff, { { 0x10000, 16 }, { 0x20000, 16 } } },
    { 0x11000, 0x14fff, { { 0x11000, 12 }, { 0x12000, 13 }, { 0x14000, 12 } } },
    { 0x10010, 0x10fff, { { 0x10000, 12 } } },       // an unaligned start from its page on
    { 0, 0xffffffff, { { 0, 31 }, { 0x80000000, 31 } } },
  };
  for (Row const &r : rows)
    {
      pieces.clear();
      Kiv::Memory_runs::split(r.a, r.b, collect, nullptr);
      EXPECT_EQ(pieces, r.expected) << std::hex << r.a;
    }

  pieces.clear();
  Kiv::Memory_runs runs(collect, nullptr);
  // Unlike split(), add() takes an exclusive end. The first two ranges join to 0x100000-0x11ffff,
  // one piece of order 17, where separate runs would give two of order 16. The pieces are complete
  // only after finish().
  runs.add(0x100000, 0x110000);
  runs.add(0x110000, 0x120000);                     // adjacent: one run
  runs.add(0x200000, 0x201000);
  runs.finish();
  EXPECT_EQ(pieces, (std::vector<std::pair<Addr, unsigned>>{ { 0x100000, 17 }, { 0x200000, 12 } }));
}

class Boot_build : public Kiv_fixture
{
protected:
  // The array has room for 0x700 / 32 = 56 entries before it would run into the strings, and the
  // strings for 0x1800 bytes. The writes are not bounds-checked, so a bigger test needs another
  // layout.
  enum : std::uint32_t { Record = Boot_kip::Phys, Array = Record + 0x100, Strings = Record + 0x800 };

  // Appends one 32-byte entry and its command line; end is exclusive. Only the low words are
  // written, the upper halves stay zero from the buffer's initialisation. The entry becomes
  // visible to the build when build() stores count.
  void module(unsigned kind, Addr start, Addr end, char const *cmdline)
  {
    std::uint32_t const m = Array + 32 * count;
    kip.put(m, kind);
    kip.put(m + 8, std::uint32_t(start));
    kip.put(m + 16, std::uint32_t(end));
    kip.put(m + 24, at);
    kip.put_string(at, cmdline);
    at += std::uint32_t(std::strlen(cmdline) + 1);
    ++count;
  }

  // Call it after the last module(), since the array address and count go into the record here.
  // Returns what the build printed.
  std::string build()
  {
    kip.put(Record + 16, Array);
    kip.put(Record + 24, count);
    testing::internal::CaptureStdout();
    Kiv::build_boot_fs(&pool, &root, kip.memory(), Record);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  // Reads a file's bytes through the name spaces, as a check of the whole chain. A missing
  // directory or file, or an object of another type, gives "(none)", which keeps absence apart
  // from an empty file.
  std::string file(char const *dir, char const *name)
  {
    Kiv::Entry *d = root.find(txt(dir));
    auto *ns = d ? dynamic_cast<Kiv::Name_space *>(d->object()) : nullptr;
    Kiv::Entry *e = ns ? ns->find(txt(name)) : nullptr;
    auto *ds = e ? dynamic_cast<Kiv::Dataspace_static *>(e->object()) : nullptr;
    return ds ? std::string(reinterpret_cast<char const *>(ds->start()), ds->size()) : "(none)";
  }

  Boot_kip kip;
  std::uint32_t at = Strings;
  unsigned count = 0;
  // Declared before root, which is built with its address and must be destroyed first.
  Kiv::Q_alloc mem{ nullptr, 0 };
  Kiv::Name_space root{ &pool, &mem };
};

TEST_F(Boot_build, modules_become_files_in_rom_and_rwfs)
{
  // Rounded up to 64 KiB so that modules 0x10000 apart start on pages and the 5000-byte one, which
  // needs 0x2000 bytes, is aligned for a single piece.
  Addr const base = (arena().at(0x1000000) + 0xffff) & ~Addr(0xffff);
  std::memcpy(reinterpret_cast<void *>(base), "VORQ", 4);
  std::memset(reinterpret_cast<void *>(base + 0x10000), 'h', 5000);
  std::memcpy(reinterpret_cast<void *>(base + 0x20000), "DATA", 4);
  std::string const long_name(300, 'L');
  // Kind 3 marks the root task's own module: it appears neither in the listing nor among the pages
  // asked for.
  module(3, base - 0x10000, base - 0xf000, "rom/kiv");
  module(0, base, base + 4, "rom/vorq --flag");
  module(0, base + 0x10000, base + 0x10000 + 5000, "rom/hello.txt");
  module(0, base + 0x20000, base + 0x20004, "rom/data.bin :rw");
  // This and the next two are left out: an end before the start, a start off a page boundary, and
  // a command line that yields no name.
  module(0, base + 0x30000, base + 0x2f000, "rom/backwards");
  module(0, base + 0x40010, base + 0x41000, "rom/unaligned");
  module(0, base + 0x50000, base + 0x51000, "");
  module(0, base + 0x60000, base + 0x61000, ("rom/" + long_name).c_str());
  module(0, base + 0x70000, base + 0x70004, "rom/vorq");
  std::string const out = build();

  Kiv::Entry *rom = root.find(txt("rom"));
  Kiv::Entry *rwfs = root.find(txt("rwfs"));
  ASSERT_TRUE(rom && rwfs);
  char head[256];
  std::snprintf(head, sizeof(head), "KIV: rom name space cap -> [C:%lx]\nKIV: rwfs name space cap -> [C:%lx]\n",
                (unsigned long)rom->cap().cap(), (unsigned long)rwfs->cap().cap());
  EXPECT_EQ(out.substr(0, std::strlen(head)), head);
  char line[128];
  auto *ns = dynamic_cast<Kiv::Name_space *>(rom->object());
  std::snprintf(line, sizeof(line), "  ROMFS: [%lx-%lx] [C:%lx] hello.txt\n",
                (unsigned long)(base + 0x10000), (unsigned long)(base + 0x10000 + 5000),
                (unsigned long)ns->find(txt("hello.txt"))->cap().cap());
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_NE(out.find("   RWFS: ["), std::string::npos);
  EXPECT_EQ(out.find("backwards"), std::string::npos);
  EXPECT_EQ(out.find("unaligned"), std::string::npos);

  // The first of two modules of one name wins; the second is listed.
  EXPECT_EQ(file("rom", "vorq"), "VORQ");
  EXPECT_EQ(file("rom", "hello.txt"), std::string(5000, 'h'));
  EXPECT_EQ(file("rwfs", "data.bin"), "DATA");
  // Nothing was written to this module's memory, so its file is one page of zeros.
  EXPECT_EQ(file("rom", long_name.c_str()), std::string(0x1000, '\0'));
  std::string const listing = file("rom", ".dirinfo");
  EXPECT_EQ(listing, "4:vorq\n9:hello.txt\n300:" + long_name + "\n4:vorq\n");
  EXPECT_EQ(file("rwfs", ".dirinfo"), "8:data.bin\n");

  // A writable file differs from a read-only one in two places: the flags of its entry (0xb05
  // against 0xb00) and those of its dataspace (7 against 0x105).
  EXPECT_EQ(rom->flags(), 0xb00u);
  EXPECT_EQ(ns->find(txt("vorq"))->flags(), 0xb00u);
  EXPECT_EQ(ns->find(txt(".dirinfo"))->flags(), 0xf00u);
  auto *rw = dynamic_cast<Kiv::Name_space *>(rwfs->object());
  EXPECT_EQ(rw->find(txt("data.bin"))->flags(), 0xb05u);
  auto *vorq = dynamic_cast<Kiv::Dataspace *>(ns->find(txt("vorq"))->object());
  EXPECT_EQ(vorq->flags(), 0x105u);
  EXPECT_EQ(dynamic_cast<Kiv::Dataspace *>(rw->find(txt("data.bin"))->object())->flags(), 7u);
  EXPECT_EQ(Kiv::root_ns_open(&root, txt("rom/vorq")), vorq);
  // A name space is found under this path but is no dataspace, so opening it gives null just as a
  // missing file does.
  EXPECT_EQ(Kiv::root_ns_open(&root, txt("rom")), nullptr);
  EXPECT_EQ(Kiv::root_ns_open(&root, txt("rom/none")), nullptr);

  // Every usable module's pages are asked for; those left out are not.
  std::vector<q7_umword_t> asked;
  for (Fake::Call const &c : k.calls_to(Pager_slot))
    asked.push_back(c.mr(1));
  q7_umword_t const rwx = 0x17;
  // Each word joins the base, the order shifted left by 6 and the rights, in module order. Four
  // bytes still take a whole page, order 12, and the second "vorq" is asked for although its name
  // was taken.
  EXPECT_EQ(asked, (std::vector<q7_umword_t>{
                     q7_umword_t(base) | 12 << 6 | rwx,
                     q7_umword_t(base + 0x10000) | 13 << 6 | rwx,       // 5000 bytes: two pages
                     q7_umword_t(base + 0x20000) | 12 << 6 | rwx,
                     q7_umword_t(base + 0x60000) | 12 << 6 | rwx,
                     q7_umword_t(base + 0x70000) | 12 << 6 | rwx }));
}

// Both name spaces are set up even without modules, but a listing file is made only when there is
// something to list.
TEST_F(Boot_build, no_files_no_listing)
{
  build();
  auto *ns = dynamic_cast<Kiv::Name_space *>(root.find(txt("rom"))->object());
  EXPECT_EQ(ns->find(txt(".dirinfo")), nullptr);
}

}
