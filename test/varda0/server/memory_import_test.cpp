// The descriptor import table: which map takes a descriptor's range and
// which gives it up, rounding to pages, virtual and undefined descriptors,
// the version check and the end on a failed reservation.

#include "varda0_fixture.h"

#include <cstring>

#include "memory_import.h"

namespace {

using namespace Varda0;
using namespace Varda0_test;

// The array starts at 0x210 in a 4096-byte page, which leaves room for (4096 - 528) / 8 = 446
// descriptors.
enum : unsigned { Descs_at = 0x210, Virtual = 1u << 9 };

// Both bounds are inclusive, so 0x80000000 to 0x9fffffff means 512 MB; kip_with() packs the fields
// into two words.
struct Desc
{
  q7_umword_t start, end;
  unsigned type, sub_type = 0;
  bool virt = false;
};

class Import : public Memory_test
{
protected:
  // The info word holds the descriptor count in its low half and the array's offset from bit 16
  // up. A descriptor's first word carries the start, with the type in the low four bits, the
  // sub-type from bit 4 and the virtual flag in bit 9. Both addresses lose their low ten bits, so
  // the end 0x80003bff is stored as 0x80003800 and the importer has to put the 0x3ff back. Test
  // ranges must therefore start and end on 1 kB bounds.
  void kip_with(std::vector<Desc> const &descs, unsigned char version = 0x87)
  {
    memset(kip, 0, sizeof(kip));
    kip[7] = version;
    q7_umword_t const info = q7_umword_t(descs.size()) | (Descs_at << 16);
    memcpy(kip + Kip_mem_info, &info, 4);
    for (unsigned i = 0; i < descs.size(); ++i)
      {
        Desc const &d = descs[i];
        q7_umword_t const w[2] = { (d.start & ~0x3ffu) | d.type | d.sub_type << 4
                                     | (d.virt ? Virtual : 0u),
                                   d.end & ~0x3ffu };
        memcpy(kip + Descs_at + 8 * i, w, sizeof(w));
      }
  }

  alignas(8) unsigned char kip[4096];
};

// The I/O map starts as the whole address space with rights 6, and what RAM or a reservation
// covers is cut out of it. RAM rounds inwards: 0x80000400 goes up to 0x80001000 and the end
// 0x80003bff down to 0x80002fff. Reservations round outwards: 0x80100400 to 0x802ffbff takes
// 0x80100000 to 0x802fffff. The range 0 to 0x7ff is the awkward one, since its end rounded down
// would lie before address 0.
TEST_F(Import, descriptor_types_fill_the_two_maps)
{
  struct Case
  {
    char const *what;
    std::vector<Desc> descs;
    std::vector<Region> ram, io;
  } const cases[] = {
    { "conventional RAM", { { 0x80000000, 0x9fffffff, 1 } },
      { { 0x80000000, 0x9fffffff, 0, 7 } },
      { { 0, 0x7fffffff, 0, 6 }, { 0xa0000000, 0xffffffff, 0, 6 } } },
    { "partial pages at both ends are lost", { { 0x80000400, 0x80003bff, 1 } },
      { { 0x80001000, 0x80002fff, 0, 7 } },
      { { 0, 0x80000fff, 0, 6 }, { 0x80003000, 0xffffffff, 0, 6 } } },
    { "no whole page: nothing", { { 0x80000400, 0x80000bff, 1 }, { 0, 0x7ff, 1 } },
      {}, { { 0, 0xffffffff, 0, 6 } } },
    { "virtual descriptors are ignored",
      { { 0, 0xffffffff, 1, 0, true }, { 0x80000000, 0x80ffffff, 2, 0, true } },
      {}, { { 0, 0xffffffff, 0, 6 } } },
    { "reserved leaves both, rounded out to pages",
      { { 0x80000000, 0x8fffffff, 1 }, { 0x80100400, 0x802ffbff, 2 } },
      { { 0x80000000, 0x800fffff, 0, 7 }, { 0x80300000, 0x8fffffff, 0, 7 } },
      { { 0, 0x7fffffff, 0, 6 }, { 0x90000000, 0xffffffff, 0, 6 } } },
    { "boot modules go to the root task with the sub-type as rights",
      { { 0x80000000, 0x8fffffff, 1 }, { 0x80400000, 0x804fffff, 14, 5 } },
      { { 0x80000000, 0x803fffff, 0, 7 }, { 0x80400000, 0x804fffff, 4, 5 },
        { 0x80500000, 0x8fffffff, 0, 7 } },
      { { 0, 0x7fffffff, 0, 6 }, { 0x90000000, 0xffffffff, 0, 6 } } },
    { "shared, type 13 and arch are I/O memory",
      { { 0x00a00000, 0x00a07fff, 2 }, { 0x00a00000, 0x00a01fff, 4 },
        { 0x00a04000, 0x00a04fff, 13 }, { 0x00a06000, 0x00a06fff, 15 } },
      {},
      { { 0, 0x00a01fff, 0, 6 }, { 0x00a04000, 0x00a04fff, 0, 6 }, { 0x00a06000, 0x00a06fff, 0, 6 },
        { 0x00a08000, 0xffffffff, 0, 6 } } },
    { "undefined types change nothing", { { 0x80000000, 0x8fffffff, 7 }, { 0x1000, 0x1fff, 0 } },
      {}, { { 0, 0xffffffff, 0, 6 } } },
  };
  for (Case const &c : cases)
    {
      // Fresh maps per case keep one case's regions out of the next. The pool starts from page 1
      // because page 0 already feeds the fixture's own pool.
      Page_pool p;
      p.init(arena.page(1));
      Node_slab s(p);
      Mem_map r(s), i(s);
      kip_with(c.descs);
      Import_result const res = import_memory(kip, r, i);
      EXPECT_TRUE(res.ok) << c.what;
      EXPECT_EQ(regions(r), c.ram) << c.what;
      EXPECT_EQ(regions(i), c.io) << c.what;
    }
}

// The reservation shares one page, 0x804ff000, with the module of owner 4, and the rest of it is
// free RAM. The dump shows that a refused reservation takes nothing at all: free RAM still begins
// at 0x80500000.
TEST_F(Import, a_reservation_over_the_root_tasks_modules_stops_the_root_pager)
{
  kip_with({ { 0x80000000, 0x87ffffff, 1 }, { 0x80400000, 0x804fffff, 14, 7 },
             { 0x804ff000, 0x805fffff, 2 } });
  EXPECT_THROW(varda0_init_memory(kip, ram, io), Fake::Blocked_forever);
  EXPECT_EQ(out.text, "VARDA0: Could not reserve memory\n"
                      "[2:RWX:804ff000;805fffff]\n"
                      "VARDA0: Dump of all resource maps\n"
                      "RAM:------------------------\n"
                      "[0:RWX:80000000;803fffff]\n"
                      "[4:RWX:80400000;804fffff]\n"
                      "[0:RWX:80500000;87ffffff]\n"
                      "IOMEM:----------------------\n"
                      "[0:RW-:0;7fffffff]\n"
                      "[0:RW-:88000000;ffffffff]\n"
                      "FATAL: Varda0 terminated!\n");
}

// A version byte of 0x86 instead of 0x87 costs a message and a debugger call, but the import still
// runs afterwards.
TEST_F(Import, another_kernel_enters_the_debugger_and_starts_all_the_same)
{
  std::vector<Fake::Call> seen;
  k.objects[0xa] = [&seen](Fake::Call const &c, q7_utcb *u) {
    seen.push_back(c);
    u->mr[0] = 0xdead;
    return Fake::Reply{};
  };
  // The debugger message fills message registers 0 to 3, so this one lies beyond it and must come
  // through unchanged.
  u->mr[5] = 0x1234;
  kip_with({ { 0x80000000, 0x87ffffff, 1 } }, 0x86);
  varda0_init_memory(kip, ram, io);
  EXPECT_EQ(out.text, "VARDA0: is designed to run on QUARIX only\n");
  ASSERT_EQ(seen.size(), 1u);
  // The upper half 0xffe9 is the label -23, and the low bits give four words: a zero, the length 5
  // and two words of text.
  EXPECT_EQ(seen[0].tag, 0xffe90004u);
  EXPECT_EQ(seen[0].mr(0), 0u);
  EXPECT_EQ(seen[0].mr(1), 5u);
  EXPECT_STREQ(reinterpret_cast<char const *>(&seen[0].utcb.mr[2]), "FATAL");
  EXPECT_EQ(u->mr[5], 0x1234u);
  EXPECT_EQ(regions(ram), (std::vector<Region>{ { 0x80000000, 0x87ffffff, 0, 7 } }));

  // Our own kernel: no message, no call.
  out.text.clear();
  // An empty descriptor list is enough here, as just the text and the call count are looked at.
  kip_with({}, 0x87);
  varda0_init_memory(kip, ram, io);
  EXPECT_EQ(out.text, "");
  EXPECT_EQ(seen.size(), 1u);
}

}
