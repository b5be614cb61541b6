// DMA spaces over the fake kernel: the request decoder's table, the
// physical space (device address = memory address, contiguous memory
// only, no overlaps), the task space (the address choice, the flexpages
// sent to the device's task and taken back, a shared mapper), the error
// table, and what associating a task costs the quota.

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "allocator.h"
#include "dataspace_cont.h"
#include "dma_request.h"
#include "dma_space.h"
#include "kiv_fixture.h"
#include "server_loop.h"

namespace {

using Kiv::Addr;
using Kiv::Allocator;
using Kiv::Dma_space;

enum : q7_umword_t
{
  Strong = 2,
  Write = 1,
  Local = 0x3c,
  Received = 0x38,
  Rcv_slot = 0x100000,
  First_slot = 0x101,
};

q7_umword_t num() { return q7_umword_t(4) << 16 | 1; }

TEST(Dma_request, the_form_of_a_request)
{
  struct Row
  {
    char const *what;
    std::vector<q7_umword_t> words;
    unsigned items;
    q7_umword_t label;
    long result;
  } const rows[] = {
    { "no words", {}, 0, 1, -1001 },
    { "unknown op", { 4 }, 0, 1, -38 },
    { "map", { 0, 0, 0x10, 0, 0x3000, 5, 6, Local, 0x1000 }, 1, 0, 0 },
    { "map without item", { 0, 0, 0x10, 0, 0x3000, 5, 6 }, 0, 0, -1001 },
    { "map too short", { 0, 0, 0x10, 0, 0x3000, 5, Local, 0x1000 }, 1, 0, -1001 },
    { "unmap", { 1, 0, 0x100000, 0, 1, 0, 0 }, 0, 0, 0 },
    { "unmap too short", { 1, 0, 0x100000, 0, 1, 0 }, 0, 0, -1001 },
    { "associate", { 2, 2 }, 0, 1, 0 },
    { "associate without write", { 2, 2 }, 0, 0, -1 },
    { "associate without write, too short", { 2 }, 0, 2, -1 },
    { "associate too short", { 2 }, 0, 1, -1001 },
    { "disassociate without write", { 3 }, 0, 0, -1 },
    { "disassociate", { 3 }, 0, 3, 0 },
  };
  for (Row const &r : rows)
    {
      q7_umword_t mr[64] = {};
      for (unsigned i = 0; i < r.words.size(); ++i)
        mr[i] = r.words[i];
      Kiv::Dma_request d;
      q7_msgtag_t const tag = q7_msgtag(0x4008, unsigned(r.words.size()) - 2 * r.items, r.items, 0);
      EXPECT_EQ(Kiv::decode_dma_request(tag, r.label, mr, &d), r.result) << r.what;
    }
  q7_umword_t mr[64] = { 0, 0, 0x10, 0x7, 0x3000, 5, 6, Local, 0x1001 };
  Kiv::Dma_request d;
  ASSERT_EQ(Kiv::decode_dma_request(q7_msgtag(0x4008, 7, 1, 0), 0, mr, &d), 0);
  EXPECT_EQ(d.address, 0x10u);          // the high word is not used
  EXPECT_EQ(d.size, 0x3000u);
  EXPECT_EQ(d.attributes, 5u);
  EXPECT_EQ(d.direction, 6u);
  EXPECT_TRUE(d.item.local_object());
  // Words and items past the message registers.
  EXPECT_EQ(Kiv::decode_dma_request(q7_msgtag(0x4008, 62, 1, 0), 0, mr, &d), -1001);
}

// A root allocator, and device tasks behind the slots the mappers take:
// each slot's task is named by the object it was given, so that the own
// task can say whether two slots hold the same one.
class Dma : public Kiv_fixture
{
protected:
  void SetUp() override
  {
    Kiv_fixture::SetUp();
    k.objects[Task_slot] = [this](Fake::Call const &c, q7_utcb *) { return own_task(c); };
    for (unsigned s = First_slot; s < First_slot + 64; ++s)
      k.objects[s] = [this, s](Fake::Call const &c, q7_utcb *) {
        device_calls[holding[s << 12]].push_back(c);
        return Fake::Reply{ q7_msgtag(device_answer, 0, 0, 0) };
      };
    Allocator::initial_free_memory = 0x1000000;
    root = new (&objects) Allocator(&pool, &global, 0xffffffff, 300000);
  }
  void TearDown() override { delete root; }

  Fake::Reply own_task(Fake::Call const &c)
  {
    if (c.mr(0) == 2 && c.words() == 2)
      return Fake::Reply{ q7_msgtag(gone.count(c.mr(1) & ~0xfffu) ? 0 : 1, 0, 0, 0) };
    if (c.mr(0) == 2 && c.words() == 3)
      return Fake::Reply{ q7_msgtag(holding[c.mr(1)] == holding[c.mr(2)] ? 1 : 0, 0, 0, 0) };
    if (c.mr(0) == 0 && c.mr(2) == (Rcv_slot | 0x3f))
      holding[c.mr(1) & ~0xfffu] = holding[Rcv_slot];
    if (c.mr(0) == 1 && c.mr(1) == 0x80000002)
      released.push_back(c.mr(2) & ~0xfffu);
    return Fake::Reply{};
  }

  Kiv::Server_object *create(Allocator &a, std::initializer_list<q7_umword_t> words)
  {
    EXPECT_EQ(q7_msgtag_label(Kiv::handle_request(request(-15, words), a.label() | Strong, u)), 0);
    return a.next_object();
  }
  Dma_space *dma(Allocator &a) { return dynamic_cast<Dma_space *>(create(a, { 0x4008 })); }
  Kiv::Dataspace *ds(Addr size, q7_umword_t flags)
  {
    return dynamic_cast<Kiv::Dataspace *>(create(*root, { 0x4000, num(), size, num(), flags }));
  }

  long call(Dma_space *d, std::initializer_list<q7_umword_t> words, unsigned items = 0,
            q7_umword_t rights = Write)
  {
    return q7_msgtag_label(Kiv::handle_request(request(0x4008, words, items), d->label() | rights, u));
  }
  long associate_task(Dma_space *d, int task)
  {
    holding[Rcv_slot] = task;
    return call(d, { 2, 0, Received, Rcv_slot }, 1);
  }
  long map(Dma_space *d, Kiv::Dataspace *s, Addr offset, Addr size, q7_umword_t item_rights = Write)
  {
    return call(d, { 0, 0, offset, 0, size, 0, 0, Local, s->label() | item_rights }, 1);
  }
  // The device address a successful map answered.
  Addr device() const { return u->mr[2]; }

  std::map<q7_umword_t, int> holding;        // slot -> the task it names
  std::map<int, std::vector<Fake::Call>> device_calls;
  std::vector<q7_umword_t> released;
  int device_answer = 0;
  Kiv::Quota global{ nullptr, 0 };
  Kiv::Q_alloc objects{ nullptr, 0 };
  Allocator *root = nullptr;
};

TEST_F(Dma, a_physical_space_maps_contiguous_memory_at_its_address)
{
  Kiv::Dataspace *cont = ds(0x3000, 3);
  auto *c = dynamic_cast<Kiv::Dataspace_cont *>(cont);
  ASSERT_NE(c, nullptr);
  Kiv::Dataspace *noncont = ds(0x3000, 0);
  Dma_space *d = dma(*root);
  ASSERT_NE(d, nullptr);

  EXPECT_EQ(map(d, cont, 0, 0x1000), -22);            // not associated yet
  ASSERT_EQ(call(d, { 2, 2 }), 0);
  ASSERT_EQ(map(d, cont, 0x10, 0x1000), 0);
  EXPECT_EQ(u->mr[0], 0x1000u);
  EXPECT_EQ(u->mr[1], 0u);
  EXPECT_EQ(device(), c->start() + 0x10);
  EXPECT_EQ(u->mr[3], 0u);

  struct Row
  {
    char const *what;
    Kiv::Dataspace *s;
    Addr offset, size;
    q7_umword_t rights;
    long result;
  } const rows[] = {
    { "the same range again", cont, 0x10, 0x1000, Write, -17 },
    { "overlapping its end", cont, 0x1000, 0x100, Write, -17 },
    { "non-contiguous", noncont, 0, 0x1000, Write, -22 },
    { "no bytes", cont, 0x2000, 0, Write, -22 },
    { "past the dataspace", cont, 0x3000, 0x10, Write, -34 },
    { "item without write", cont, 0x2000, 0x10, 0, -1 },
  };
  for (Row const &r : rows)
    EXPECT_EQ(map(d, r.s, r.offset, r.size, r.rights), r.result) << r.what;
  // The size is cut to the dataspace.
  ASSERT_EQ(map(d, cont, 0x2000, 0x5000), 0);
  EXPECT_EQ(u->mr[0], 0x1000u);
  // A size of 0 left no region that swallows every address.
  EXPECT_EQ(call(d, { 1, 0, c->start() + 0x2800, 0, 1, 0, 0 }), 0);
  EXPECT_EQ(call(d, { 1, 0, c->start() + 0x2800, 0, 1, 0, 0 }), -2);
  EXPECT_EQ(call(d, { 1, 0, c->start() + 0x1800, 0, 1, 0, 0 }), -2);
  EXPECT_EQ(call(d, { 1, 0, c->start() + 0x800, 0, 1, 0, 0 }), 0);
  ASSERT_EQ(map(d, cont, 0x10, 0x1000), 0);           // free again

  // Items that are not the root task's dataspaces.
  EXPECT_EQ(call(d, { 0, 0, 0, 0, 0x10, 0, 0, Local, d->label() | Write }, 1), -22);
  EXPECT_EQ(call(d, { 0, 0, 0, 0, 0x10, 0, 0, Received, Rcv_slot }, 1), -22);
  EXPECT_EQ(call(d, { 3 }), 0);
  EXPECT_EQ(call(d, { 3 }), -2);
  EXPECT_EQ(call(d, { 1, 0, c->start(), 0, 1, 0, 0 }), -22);
  EXPECT_EQ(call(d, { 3 }, 0, 0), -1);
  EXPECT_EQ(call(d, { 2, 2 }, 0, 0), -1);
  EXPECT_EQ(q7_msgtag_label(Kiv::handle_request(request(-21, { 2, 0x4008 }), d->label(), u)), 1);
  EXPECT_EQ(q7_msgtag_label(Kiv::handle_request(request(0x4000, { 0 }), d->label(), u)), -39);
}

TEST_F(Dma, a_task_space_chooses_addresses_and_maps_into_the_task)
{
  Kiv::Dataspace *s = ds(0x200000, 3);
  Dma_space *d = dma(*root);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(call(d, { 2, 0 }), -22);                   // no task
  EXPECT_EQ(d->mapper(), nullptr);
  ASSERT_EQ(associate_task(d, 1), 0);

  struct Row
  {
    Addr offset, size, device;
  } const rows[] = {
    { 0x10, 0x3000, 0x100010 },     // [0x100000, 0x10300f], 16-KiB aligned
    { 0x0, 0x1000, 0x104000 },      // 8 KiB aligned, behind the first
    { 0x20, 0x10, 0x105020 },
    { 0x0, 0x100000, 0x200000 },    // a 2-MiB block
    { 0x0, 0x2000, 0x108000 },      // 16 KiB aligned, past the 8-KiB one
  };
  for (Row const &r : rows)
    {
      ASSERT_EQ(map(d, s, r.offset, r.size), 0) << r.offset;
      EXPECT_EQ(device(), r.device) << std::hex << r.device;
      EXPECT_EQ(u->mr[0], r.size);
    }

  // The first map gave the device task the dataspace's pages at 0x100000.
  auto *c = dynamic_cast<Kiv::Dataspace_cont *>(s);
  std::vector<Fake::Call> const &calls = device_calls[1];
  ASSERT_GE(calls.size(), 2u);
  Addr at = 0x100000, from = c->start();
  unsigned i = 0;
  for (; at < 0x104000; ++i)
    {
      ASSERT_EQ(calls[i].mr(0), 0u);
      EXPECT_EQ(calls[i].mr(1), at);
      EXPECT_EQ(calls[i].mr(2) & ~0xfffu, from);
      EXPECT_EQ(calls[i].mr(4), 0x1037u);
      Addr const size = Addr(1) << ((calls[i].mr(2) >> 6) & 0x3f);
      at += size;
      from += size;
    }
  EXPECT_EQ(at, 0x104000u);

  // Unmap anywhere inside takes the whole region back, its last page too.
  std::size_t const before = calls.size();
  EXPECT_EQ(call(d, { 1, 0, 0x102abc, 0, 1, 0, 0 }), 0);
  std::vector<q7_umword_t> taken;
  for (std::size_t j = before; j < device_calls[1].size(); ++j)
    {
      EXPECT_EQ(device_calls[1][j].mr(0), 1u);
      EXPECT_EQ(device_calls[1][j].mr(1), 0x80000000u);
      taken.push_back(device_calls[1][j].mr(2));
    }
  // [0x100000, 0x10300f] went out as the four pages from 0x100000.
  EXPECT_EQ(taken, (std::vector<q7_umword_t>{ 0x100000 | 14 << 6 | 0x17 }));
  // The third region, [0x105000, 0x10502f], lies in one page.
  std::size_t const third = device_calls[1].size();
  EXPECT_EQ(call(d, { 1, 0, 0x105000, 0, 1, 0, 0 }), 0);
  ASSERT_EQ(device_calls[1].size(), third + 1);
  EXPECT_EQ(device_calls[1].back().mr(2), 0x105000u | 12 << 6 | 0x17);
  EXPECT_EQ(call(d, { 1, 0, 0x1037ff, 0, 1, 0, 0 }), -2);
  ASSERT_EQ(map(d, s, 0x10, 0x3000), 0);
  EXPECT_EQ(device(), 0x100010u);
  EXPECT_EQ(map(d, s, 0x200000, 0x10), -34);
}

TEST_F(Dma, two_spaces_on_one_task_share_a_mapper)
{
  Kiv::Dataspace *s = ds(0x4000, 0);
  Dma_space *a = dma(*root);
  Dma_space *b = dma(*root);
  ASSERT_EQ(associate_task(a, 7), 0);
  ASSERT_EQ(associate_task(b, 7), 0);
  EXPECT_EQ(a->mapper(), b->mapper());
  Dma_space *other = dma(*root);
  ASSERT_EQ(associate_task(other, 8), 0);
  EXPECT_NE(other->mapper(), a->mapper());

  ASSERT_EQ(map(a, s, 0, 0x1000), 0);
  Addr const da = device();
  ASSERT_EQ(map(b, s, 0, 0x1000), 0);
  EXPECT_NE(device(), da);
  std::size_t const released_before = released.size();
  delete a;
  EXPECT_EQ(released.size(), released_before);        // b still holds the mapper
  ASSERT_EQ(map(b, s, 0, 0x1000), 0);
  EXPECT_EQ(device(), da);                            // a's region went with it
  delete b;
  EXPECT_EQ(released.size(), released_before + 1);
  delete other;
  EXPECT_EQ(Kiv::Dma_task_mapper::first(), nullptr);
}

TEST_F(Dma, a_refused_task_map_leaves_no_region)
{
  Kiv::Dataspace *s = ds(0x4000, 3);
  Dma_space *d = dma(*root);
  ASSERT_EQ(associate_task(d, 1), 0);
  device_answer = -13;
  EXPECT_EQ(map(d, s, 0, 0x4000), -13);
  device_answer = 0;
  ASSERT_EQ(map(d, s, 0, 0x4000), 0);
  EXPECT_EQ(device(), 0x100000u);
  for (auto const &[slot, task] : holding)
    if (task == 1 && slot != Rcv_slot)
      k.objects.erase(slot >> 12);
  EXPECT_EQ(map(d, s, 0, 0x1000), -2004);
}

TEST_F(Dma, the_spaces_pay_for_their_task_mappers)
{
  ASSERT_NE(create(*root, { 0xfffffff1, num(), 0x3000 }), nullptr);
  auto *child = dynamic_cast<Allocator *>(root->next_object());
  ASSERT_NE(child, nullptr);
  std::vector<Dma_space *> spaces;
  // Each space and the mapper it makes take a share of the 12 KiB; the
  // quota, not the root task's slots, ends them.
  long r = 0;
  int task = 100;
  while (spaces.size() < 64)
    {
      q7_msgtag_t const t = Kiv::handle_request(request(-15, { 0x4008 }), child->label() | Strong, u);
      if (q7_msgtag_label(t) != 0)
        break;
      spaces.push_back(dynamic_cast<Dma_space *>(child->next_object()));
      r = associate_task(spaces.back(), task++);
      if (r)
        break;
    }
  EXPECT_EQ(r, -12);
  EXPECT_LT(spaces.size(), 12u);
  EXPECT_EQ(spaces.back()->mapper(), nullptr);
  std::size_t mappers = 0;
  for (auto *m = Kiv::Dma_task_mapper::first(); m; m = m->next_mapper())
    ++mappers;
  EXPECT_EQ(mappers, spaces.size() - 1);
  Addr const committed = child->quota().committed();
  delete spaces.front();
  EXPECT_LT(child->quota().committed(), committed);
  delete child;
  EXPECT_EQ(Kiv::Dma_task_mapper::first(), nullptr);
}

TEST_F(Dma, no_free_slot_for_a_mapper)
{
  Dma_space *d = dma(*root);
  while (slots.alloc().is_valid())
    ;
  EXPECT_EQ(associate_task(d, 1), -12);
  EXPECT_EQ(d->mapper(), nullptr);
  EXPECT_EQ(d->space_attributes(), 0u);
  ASSERT_EQ(call(d, { 2, 2 }), 0);                     // a physical one needs none
  EXPECT_EQ(associate_task(d, 1), -12);                // the old association is gone
  EXPECT_EQ(d->mapper(), nullptr);
}

}

namespace {

TEST_F(Dma, a_dropped_allocator_takes_its_dma_spaces_along)
{
  Kiv::Dataspace *s = ds(0x4000, 3);
  std::vector<q7_umword_t> quota_before(5);
  auto quota_words = [this](Allocator &a) {
    EXPECT_EQ(q7_msgtag_label(Kiv::handle_request(request(0x400B, { 0 }), a.label(), u)), 0);
    return std::vector<q7_umword_t>(u->mr, u->mr + 5);
  };
  quota_before = quota_words(*root);
  Addr const free_before = Kiv::page_alloc().total();

  auto *child = dynamic_cast<Allocator *>(create(*root, { 0xfffffff1, num(), 0x40000 }));
  ASSERT_NE(child, nullptr);
  auto *grandchild = dynamic_cast<Allocator *>(create(*child, { 0xfffffff1, num(), 0x10000 }));
  ASSERT_NE(grandchild, nullptr);
  Dma_space *phys = dma(*child);
  ASSERT_EQ(call(phys, { 2, 2 }), 0);
  ASSERT_EQ(map(phys, s, 0, 0x1000), 0);
  Dma_space *task = dma(*grandchild);
  ASSERT_EQ(associate_task(task, 3), 0);
  ASSERT_EQ(map(task, s, 0, 0x4000), 0);
  // A space of the root allocator on the same task keeps the mapper.
  Dma_space *keeper = dma(*root);
  ASSERT_EQ(associate_task(keeper, 3), 0);
  ASSERT_NE(create(*grandchild, { 0x4001 }), nullptr);
  ASSERT_NE(create(*grandchild, { 0x4000, num(), 0x2000 }), nullptr);

  std::size_t const calls_before = device_calls[3].size();
  gone.insert(child->obj_cap().cap());
  pool.handle_deletion_irq(u);
  EXPECT_EQ(root->next_object(), keeper);
  EXPECT_EQ(keeper->next_object(), s);
  // The grandchild's region left the device's task, the mapper stayed.
  ASSERT_GT(device_calls[3].size(), calls_before);
  EXPECT_EQ(device_calls[3].back().mr(0), 1u);
  ASSERT_EQ(map(keeper, s, 0, 0x4000), 0);
  EXPECT_EQ(device(), 0x100000u);
  delete keeper;
  EXPECT_EQ(Kiv::Dma_task_mapper::first(), nullptr);
  EXPECT_EQ(quota_words(*root), quota_before);
  EXPECT_EQ(Kiv::page_alloc().total(), free_before);
}

}
