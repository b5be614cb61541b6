// The root task's region map: what attach takes of the dataspace and the
// caller's rights, how a fault is answered from the dataspace's memory
// (a read at a 2-MiB boundary gets 2 MiB, a write a page), the refusals
// with their console lines, and regions whose dataspace went away.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "dataspace_cont.h"
#include "kiv_dbg.h"
#include "kiv_fixture.h"
#include "region_map.h"
#include "server_loop.h"

namespace {

using Kiv::Addr;
using Kiv::Dataspace;
using Kiv::Dataspace_static;

enum : q7_umword_t
{
  Rm_proto = 0x4005,
  Local = 0x3c,          // a local object's item
  Wr = 1,                // the write right in a label
  Base = 0x40000000,
  Big = 0x400000,
};

class Rm : public Kiv_fixture
{
protected:
  void SetUp() override
  {
    Kiv_fixture::SetUp();
    Vorq::Dbg::level = Kiv::Initial_debug_level;
    // After the fixture's set-up: its records need the page allocator.
    map.emplace(&pool, &records, 0, 0xffffffff);
  }

  q7_msgtag_t attach(q7_umword_t start, q7_umword_t size, q7_umword_t flags, Dataspace *ds,
                     q7_umword_t rights = Wr, uint64_t offset = 0)
  {
    q7_umword_t const label = ds ? ds->label() | rights : 0;
    // The name is one byte, its zero; the name offset lies at byte 40.
    return Kiv::handle_request(
      request(Rm_proto, { 0, start, size, flags, q7_umword_t(offset), q7_umword_t(offset >> 32),
                          0, 0x77000, 1, 0, 0, 0, Local, label }, 1),
      map->label(), u);
  }
  q7_msgtag_t fault(q7_umword_t f, q7_umword_t pc = 0x1234)
  {
    u->mr[0] = f;
    u->mr[1] = pc;
    return Kiv::handle_request(q7_msgtag(-2, 2, 0, 0), map->label(), u);
  }
  // The fault's label and what it printed.
  std::pair<int, std::string> fault_printed(q7_umword_t f)
  {
    testing::internal::CaptureStdout();
    int const l = q7_msgtag_label(fault(f));
    std::fflush(stdout);
    return { l, testing::internal::GetCapturedStdout() };
  }

  Kiv::Q_alloc records{ nullptr, 0 };
  Kiv::Q_alloc objects{ nullptr, 0 };
  std::optional<Kiv::Region_map> map;
};

TEST_F(Rm, attach_takes_a_dataspace_of_the_root_task_within_its_rights)
{
  Addr const mem = Kiv::page_alloc().alloc(0x4000, 0x1000);
  Dataspace_static ro(&pool, mem, 0x4000, Dataspace::Read | Dataspace::Execute, 12, 0, ~0u);
  Dataspace_static rw(&pool, mem, 0x4000, Dataspace::Read | Dataspace::Write, 12, 0, ~0u);
  struct Row
  {
    char const *what;
    q7_umword_t flags;
    Dataspace *ds;
    q7_umword_t rights;
    int label;
  } const rows[] = {
    { "a pager region", 0x404, &rw, Wr, -22 },
    { "no dataspace", 0x4, nullptr, Wr, -2 },
    { "not a dataspace", 0x4, reinterpret_cast<Dataspace *>(&pool), Wr, -2 },
    { "write on a read-only dataspace", 0x6, &ro, Wr, -1 },
    { "write through a read-only capability", 0x6, &rw, 0, -1 },
    { "execute on a non-executable one", 0x5, &rw, Wr, -1 },
    { "caching bits are always allowed", 0x34, &rw, 0, 0 },
    { "read and execute", 0x5, &ro, 0, 0 },
    { "reserved: no item is looked at", 0x800, nullptr, 0, 0 },
  };
  q7_umword_t at = Base;
  for (Row const &r : rows)
    {
      if (r.ds == reinterpret_cast<Dataspace *>(&pool))
        {
          request(Rm_proto, { 0, at, 0x1000, r.flags, 0, 0, 0, 0, 1, 0, 0, 0, Local, pool.label() }, 1);
          EXPECT_EQ(q7_msgtag_label(Kiv::handle_request(q7_msgtag(Rm_proto, 12, 1, 0), map->label(), u)),
                    r.label) << r.what;
          continue;
        }
      EXPECT_EQ(q7_msgtag_label(attach(at, 0x1000, r.flags, r.ds, r.rights)), r.label) << r.what;
      at += 0x1000;
    }
  // The item checks come first: a region smaller than a page is refused after them.
  EXPECT_EQ(q7_msgtag_label(attach(Base + 0x100000, 0x800, 0x6, &ro)), -1);
  EXPECT_EQ(q7_msgtag_label(attach(Base + 0x100000, 0x800, 0x4, &ro)), 0);
  // find is not served; the debug dump is no protocol here.
  EXPECT_EQ(q7_msgtag_label(Kiv::handle_request(request(Rm_proto, { 2, Base, 1 }), map->label(), u)), -1);
  EXPECT_EQ(q7_msgtag_label(Kiv::handle_request(request(Rm_proto, { 2, Base }), map->label(), u)), -1001);
  EXPECT_EQ(q7_msgtag_label(Kiv::handle_request(request(-32768, { 0 }), map->label(), u)), -39);
  // The first page is set aside.
  EXPECT_EQ(q7_msgtag_label(attach(0, 0x1000, 0x4, &ro)), -99);
}

TEST_F(Rm, faults_map_from_the_dataspace_read_big_write_small)
{
  Addr const mem = Kiv::page_alloc().alloc(Big, 0x200000);
  ASSERT_NE(mem, 0u);
  Dataspace_static ds(&pool, mem, Big, Dataspace::Read | Dataspace::Write, 12, 0, ~0u);
  ASSERT_EQ(q7_msgtag_label(attach(Base, Big, 0x6, &ds)), 0);
  struct Row
  {
    char const *what;
    q7_umword_t f;
    unsigned order;
    unsigned rights;       // of the flexpage
    Addr memory;           // the flexpage's start
    q7_umword_t send_base;
  } const rows[] = {
    { "read at a 2-MiB boundary", Base + 0x200000, 21, 0x4, mem + 0x200000, Base + 0x200000 },
    { "write there", Base + 0x200002, 12, 0x6, mem + 0x200000, Base + 0x200000 },
    { "read inside a page", Base + 0x3010, 12, 0x4, mem + 0x3000, Base + 0x3000 },
  };
  for (Row const &r : rows)
    {
      q7_msgtag_t const t = fault(r.f);
      ASSERT_EQ(q7_msgtag_label(t), 0) << r.what;
      EXPECT_EQ(q7_msgtag_items(t), 1u) << r.what;
      EXPECT_EQ(u->mr[0], r.send_base | Q7_ITEM_MAP) << r.what;
      EXPECT_EQ((u->mr[1] >> 6) & 0x3f, r.order) << r.what;
      EXPECT_EQ(u->mr[1] & ~0xfffu, r.memory) << r.what;
      EXPECT_EQ(u->mr[1] & 0x7, r.rights) << r.what;
    }
  EXPECT_EQ(q7_msgtag_label(Kiv::handle_request(q7_msgtag(-2, 1, 0, 0), map->label(), u)), -1001);
}

TEST_F(Rm, refused_faults_say_why)
{
  Addr const mem = Kiv::page_alloc().alloc(0x2000, 0x1000);
  Dataspace_static text(&pool, mem, 0x2000, Dataspace::Read | Dataspace::Execute, 12, 0, ~0u);
  Dataspace_static data(&pool, mem, 0x2000, Dataspace::Read | Dataspace::Write, 12, 0, ~0u);
  ASSERT_EQ(q7_msgtag_label(attach(Base, 0x2000, 0x5, &text)), 0);
  ASSERT_EQ(q7_msgtag_label(attach(Base + 0x10000, 0x2000, 0x6, &data)), 0);
  // A region larger than its dataspace: the page past the end has no memory.
  ASSERT_EQ(q7_msgtag_label(attach(Base + 0x20000, 0x4000, 0x4, &data)), 0);
  struct Row
  {
    char const *what;
    q7_umword_t f;
    int label;
    char const *line;
  } const rows[] = {
    { "outside every region", 0x30000000, -12,
      "KIV[rm]: unhandled read page fault at 0x30000000 pc=0x1234\n" },
    { "write outside", 0x30000002, -12,
      "KIV[rm]: unhandled write page fault at 0x30000002 pc=0x1234\n" },
    { "write to read-only text", Base + 0x1002, -13,
      "KIV[rm]: write page fault in readonly region at 0x40001002 pc=0x1234\n" },
    { "fetch from data", Base + 0x10004, -13,
      "KIV[rm]: instruction page fault in non-exec region at 0x40010004 pc=0x1234\n" },
    { "past the dataspace's end", Base + 0x23000, -12,
      "KIV[rm]: mapping for page fault failed with error -99 at 0x40023000 pc=0x1234\n" },
    { "fetch from text", Base + 0x4, 0, "" },
  };
  for (Row const &r : rows)
    {
      auto const [label, out] = fault_printed(r.f);
      EXPECT_EQ(label, r.label) << r.what;
      EXPECT_EQ(out, r.line) << r.what;
    }
  // Without the warn level the refusals are silent.
  Vorq::Dbg::level = 1;
  EXPECT_EQ(fault_printed(Base + 0x1002), std::make_pair(-13, std::string()));
}

TEST_F(Rm, a_region_outlives_its_dataspace_without_memory)
{
  Addr const mem = Kiv::page_alloc().alloc(0x2000, 0x1000);
  std::memset(reinterpret_cast<void *>(mem), 'x', 0x2000);
  auto *ds = new (&objects) Dataspace_static(&pool, mem, 0x2000, Dataspace::Read | Dataspace::Write, 12, 0, ~0u);
  // Free on detach and writable: a detach clears the part.
  ASSERT_EQ(q7_msgtag_label(attach(Base, 0x2000, 0x206, ds)), 0);
  ASSERT_EQ(q7_msgtag_label(Kiv::handle_request(request(Rm_proto, { 1, Base + 0x1000, 0x1000, 0 }),
                                                map->label(), u)), 1);
  EXPECT_EQ(reinterpret_cast<unsigned char *>(mem)[0x1000], 0);
  EXPECT_EQ(reinterpret_cast<unsigned char *>(mem)[0xfff], 'x');
  delete ds;
  EXPECT_EQ(fault_printed(Base), std::make_pair(-12, std::string(
    "KIV[rm]: unhandled read page fault at 0x40000000 pc=0x1234\n")));
  ASSERT_EQ(q7_msgtag_label(Kiv::handle_request(request(Rm_proto, { 5, 0 }), map->label(), u)), 1);
  EXPECT_EQ(u->mr[0], Base);
  // Its removal clears nothing and answers the client's capability.
  ASSERT_EQ(q7_msgtag_label(Kiv::handle_request(request(Rm_proto, { 1, Base, 0x1000, 0 }),
                                                map->label(), u)), 0);
  EXPECT_EQ(u->mr[2], 0x77000u);
}

TEST_F(Rm, io_faults_are_refused)
{
  u->mr[0] = 0x3f000 | 3 << 6;
  u->mr[1] = 0x99;
  testing::internal::CaptureStdout();
  int const label = q7_msgtag_label(Kiv::handle_request(q7_msgtag(-8, 2, 0, 0), map->label(), u));
  std::fflush(stdout);
  EXPECT_EQ(label, -12);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "KIV: IO-port-fault: port=0x3f size=8 pc=0x99\n");
}

}
