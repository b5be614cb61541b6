// Kernel-user memory through the task protocol's Add_ku_mem and task
// creation: the accepted sizes and places, what a refused area leaves
// behind (nothing mapped, nothing charged), and that the areas go back to
// the factory with the task.

#include "task_fixture.h"

namespace Task_test {
namespace {

// Both slots stay clear of the fixture's own, 1 for the caller and 2 for its factory.
enum : Mword
{
  Op_add_ku_mem = 3,
  Task_slot = 10,
  Vm_slot = 11,
};

struct Ku_mem_protocol : Fixture
{
  Task *task_in(Mword slot) { return kobject_cast<Task>(cap(me, slot)); }

  // The tag counts the opcode as well, so two flexpages make three words and an empty list still
  // sends one. The reply goes into the same buffer from word 0 and overwrites the opcode.
  Mword add(Mword slot, std::initializer_list<Mword> fpages)
  {
    Mword n = 0;
    utcb[n++] = Op_add_ku_mem;
    for (Mword f : fpages)
      utcb[n++] = f;
    return invoke(slot, tag(-11, unsigned(n)));
  }
};

// All cases share the two tasks, so an accepted area stays mapped and charged while the later ones
// run. A new case needs an address that no earlier one took.
TEST_F(Ku_mem_protocol, areas_of_4k_to_128k_that_fit_below_4g)
{
  ASSERT_EQ(create(Task_slot, -11, { 0, 0 }), tag(0, 0, 1));
  ASSERT_EQ(create(Vm_slot, -16), tag(0, 0, 1));
  struct Case
  {
    char const *what;
    Mword slot, fpage, result, recorded;
  };
  // A recorded word is base, order and type: 17 << 6 is 0x440, and the type adds 0x10, which gives
  // 0x200450. A zero in that column marks a refusal.
  Case const cases[] = {
    { "one page", Task_slot, mem_fpage(0xffff0000, 12, 0), tag(0, 1), 0xffff0310 },
    { "rights bits are dropped", Task_slot, mem_fpage(0x10000, 12, 7), tag(0, 1), 0x10310 },
    { "128 KiB", Task_slot, mem_fpage(0x200000, 17, 0), tag(0, 1), 0x200450 },
    { "order 11", Task_slot, mem_fpage(0x300000, 11), tag(-22, 0), 0 },
    { "order 18", Task_slot, mem_fpage(0x300000, 18), tag(-22, 0), 0 },
    { "past the end of the space", Task_slot, mem_fpage(0xfffff000, 13), tag(-22, 0), 0 },
    { "over the kernel's user pages", Task_slot, mem_fpage(0xffffc000, 14), tag(-17, 0), 0 },
    { "ending at 4 GiB", Vm_slot, mem_fpage(0xffffe000, 13), tag(0, 1), 0xffffe350 },
    { "no memory flexpage", Task_slot, obj_fpage(1, 12), tag(-22, 0), 0 },
    { "a zero word", Task_slot, 0, tag(-22, 0), 0 },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      // Read for each case, because the areas accepted earlier remain charged.
      Mword const before = factory->used();
      utcb[0] = ~Mword(0);
      EXPECT_EQ(add(c.slot, { c.fpage }), c.result);
      if (c.recorded)
        {
          EXPECT_EQ(utcb[0], c.recorded);
          Address const base = c.recorded & ~Mword(0xfff);
          Ku_mem const *m = task_in(c.slot)->find_ku_mem(base, 8);
          ASSERT_TRUE(m);
          EXPECT_EQ(m->u_addr, base);
          EXPECT_TRUE(has_page(task_in(c.slot), base));
        }
      else
        {
          EXPECT_EQ(factory->used(), before) << "a refused area stays charged";
          EXPECT_FALSE(task_in(c.slot)->find_ku_mem(c.fpage & ~Mword(0xfff), 8));
          // This is the first page of the order-14 case, which must not stay mapped when the rest
          // of its range is in the way.
          EXPECT_FALSE(has_page(task_in(c.slot), 0xffffc000));
        }
    }
}

TEST_F(Ku_mem_protocol, areas_before_a_bad_word_stay)
{
  ASSERT_EQ(create(Task_slot, -11, { 0, 0 }), tag(0, 0, 1));
  // The reply counts no words although the first area was added, so a caller can't learn from it
  // how far the request got.
  EXPECT_EQ(add(Task_slot, { mem_fpage(0x400000, 12), 0 }), tag(-22, 0));
  EXPECT_TRUE(task_in(Task_slot)->find_ku_mem(0x400000, 0x200));
  EXPECT_EQ(add(Task_slot, {}), tag(0, 0));
}

TEST_F(Ku_mem_protocol, needs_right_0)
{
  enum : Mword { Weak = 12 };
  ASSERT_EQ(create(Task_slot, -11, { 0, 0 }), tag(0, 0, 1));
  // Only right 1 is passed on, so the refusal comes from the missing right 0.
  copy_cap(Task_slot, Weak, 0x2);
  EXPECT_EQ(add(Weak, { mem_fpage(0x400000, 12) }), tag(-1, 0));
  EXPECT_FALSE(task_in(Task_slot)->find_ku_mem(0x400000, 8));
}

TEST_F(Ku_mem_protocol, lookup_needs_alignment_and_the_whole_range_inside)
{
  ASSERT_EQ(create(Task_slot, -11, { 0, mem_fpage(0x400000, 13) }), tag(0, 1, 1));
  EXPECT_EQ(utcb[0], 0x400350u);
  Task *const t = task_in(Task_slot);
  struct Case
  {
    Address a;
    Mword size;
    bool found;
  };
  // The area is 0x400000 to 0x401fff. From 0x401e00, 0x200 bytes end exactly at its end; from
  // 0x401e08 they run 8 bytes over. 0x400004 is inside but only 4-byte aligned, and the last range
  // passes 4 GiB.
  Case const cases[] = {
    { 0x400000, 0x200, true },
    { 0x401e00, 0x200, true },
    { 0x401e08, 0x200, false },
    { 0x400004, 0x200, false },
    { 0x3ffe00, 0x200, false },
    { 0xfffffff8, 0x10, false },
  };
  for (Case const &c : cases)
    EXPECT_EQ(t->find_ku_mem(c.a, c.size) != nullptr, c.found) << std::hex << c.a;
}

TEST_F(Ku_mem_protocol, a_task_gives_its_areas_back_with_itself)
{
  ASSERT_EQ(create(Task_slot, -11, { 0, mem_fpage(0x400000, 17) }), tag(0, 1, 1));
  EXPECT_EQ(add(Task_slot, { mem_fpage(0x800000, 14), mem_fpage(0x900000, 12) }), tag(0, 2));
  EXPECT_EQ(utcb[0], 0x800390u);
  EXPECT_EQ(utcb[1], 0x900310u);
  // The areas alone come to 0x25000 bytes; the task and its records are charged on top, hence the
  // strict comparison.
  EXPECT_GT(factory->used(), factory_base + 0x20000 + 0x4000 + 0x1000);
  drop_cap(Task_slot);
  EXPECT_EQ(factory->used(), factory_base);
}

}
}
