// The task protocol as a program sees it through its capabilities: map
// memory and capabilities from one task into another, unmap, ask about
// slots and add kernel-user memory, each with the rights it needs and the
// error words of bad requests; no request leaves a lock held.

#include "task_fixture.h"

#include "kern/map_util-obj.h"
#include "kern/arm/vgic.h"

namespace Task_test {
namespace {

enum : Mword
{
  Op_map = 0,
  Op_unmap = 1,
  Op_cap_info = 2,
  Op_add_ku_mem = 3,
  New_slot = 10,
  Unmap_self = 0x80000000,
};

struct Task_protocol : Fixture
{
  Task *target = nullptr;

  // The base SetUp() comes first, since create() needs its factory. The target pointer is good
  // only while a capability keeps the task alive, here the one in New_slot.
  void SetUp() override
  {
    Fixture::SetUp();
    ASSERT_EQ(create(New_slot, -11, { 0, 0 }), tag(0, 0, 1));
    target = kobject_cast<Task>(cap(me, New_slot));
    ASSERT_TRUE(target);
  }

  // Map request through slot: MR1 the send base, MR2 the flexpage, the
  // item naming the source task's slot src.
  Mword map(Mword slot, Mword base, Mword fpage, Mword src = Self_slot)
  {
    // Words 0 to 2 are the request and words 3 and 4 its single item, which is why the tag says
    // three words and one item. Word 3 must not be zero, or the item is refused.
    utcb[0] = Op_map;
    utcb[1] = base;
    utcb[2] = fpage;
    utcb[3] = 1;
    utcb[4] = obj_fpage(src);
    return invoke(slot, tag(-11, 3, 1));
  }

  // On success the reply label is 0 and its word count repeats the request's, so three words in
  // give tag(0, 3).
  Mword unmap(Mword slot, Mword fpage)
  {
    utcb[0] = Op_unmap;
    utcb[1] = Unmap_self;
    utcb[2] = fpage;
    return invoke(slot, tag(-11, 3));
  }
};

TEST_F(Task_protocol, map_brings_a_page_and_unmap_takes_it_away)
{
  give_page(me, 0x80001000, 0x1000);
  // The page at 0x1000 in the caller appears at 0x5000 in the target, as the send base names the
  // destination.
  EXPECT_EQ(map(New_slot, 0x5000, mem_fpage(0x1000, 12)), 0u);
  EXPECT_TRUE(has_page(target, 0x5000));

  EXPECT_EQ(unmap(New_slot, mem_fpage(0x5000, 12)), tag(0, 3));
  EXPECT_FALSE(has_page(target, 0x5000));
  EXPECT_TRUE(has_page(me, 0x1000));
}

TEST_F(Task_protocol, map_refuses_bad_requests_and_changes_nothing)
{
  enum : Mword { Weak_target = 11, Weak_self = 12 };
  copy_cap(New_slot, Weak_target, 0x2);   // no right 0
  copy_cap(Self_slot, Weak_self, 0x2);
  give_page(me, 0x80001000, 0x1000);

  struct Case
  {
    char const *what;
    Mword slot, item0, item1, tag;
    Mword result, error_word;
  };
  // Most refusals answer with a negative label and leave the error word alone. The item of the
  // wrong type instead gives 0x8000 in the tag, with the code 8 in the error word.
  Case const cases[] = {
    { "destination capability without right 0", Weak_target, 1, obj_fpage(Self_slot),
      tag(-11, 3, 1), tag(-1, 0), 0 },
    { "source capability without right 0", New_slot, 1, obj_fpage(Weak_self), tag(-11, 3, 1),
      tag(-1, 0), 0 },
    { "no item", New_slot, 1, obj_fpage(Self_slot), tag(-11, 3), tag(-22, 0), 0 },
    { "item word 0 zero", New_slot, 0, obj_fpage(Self_slot), tag(-11, 3, 1), tag(-22, 0), 0 },
    { "item naming an empty slot", New_slot, 1, obj_fpage(0x77), tag(-11, 3, 1), tag(-22, 0),
      0 },
    { "item naming a factory", New_slot, 1, obj_fpage(Factory_slot), tag(-11, 3, 1),
      tag(-22, 0), 0 },
    { "item that is no capability flexpage", New_slot, 1, mem_fpage(0x1000, 12),
      tag(-11, 3, 1), 0x8000, 8 },
    { "too few words", New_slot, 1, obj_fpage(Self_slot), tag(-11, 2, 1), tag(-22, 0), 0 },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      // Cleared for each case, or the 8 of an earlier one would show up where 0 is expected.
      utcb[Error_word] = 0;
      // The low six bits of the tag are the word count, and the items start right after the words.
      // In the case with two words the item therefore lands on words 2 and 3, over the flexpage.
      // In the case without an item the two words are still written, but the tag doesn't count
      // them.
      Mword const words = c.tag & 0x3f;
      utcb[0] = Op_map;
      utcb[1] = 0x5000;
      utcb[2] = mem_fpage(0x1000, 12);
      utcb[words] = c.item0;
      utcb[words + 1] = c.item1;
      EXPECT_EQ(invoke(c.slot, c.tag), c.result);
      EXPECT_EQ(utcb[Error_word], c.error_word);
      EXPECT_FALSE(has_page(target, 0x5000));
      // Checked after each request, so a lock left held is reported with the case that left it.
      EXPECT_EQ(locks_held(), 0);
    }
}

TEST_F(Task_protocol, mapped_capabilities_keep_right_1_only_when_both_tasks_grant_it)
{
  enum : Mword { Weak_target = 11, Weak_self = 12, At = 7 };
  copy_cap(New_slot, Weak_target, 0x1);
  copy_cap(Self_slot, Weak_self, 0x1);
  struct Case
  {
    Mword slot, src;
    Unsigned8 rights;
  };
  // Right 1 is bit 0x2. A weak capability on either side, with 0x1 only, reduces the mapped rights
  // from 0x3 to 0x1.
  Case const cases[] = {
    { New_slot, Self_slot, 0x3 },
    { Weak_target, Self_slot, 0x1 },
    { New_slot, Weak_self, 0x1 },
  };
  for (Case const &c : cases)
    {
      EXPECT_EQ(map(c.slot, At << 12, obj_fpage(Factory_slot), c.src), 0u);
      Unsigned8 rights = 0;
      EXPECT_EQ(cap(target, At, &rights), static_cast<Kobject_iface *>(factory));
      EXPECT_EQ(rights, c.rights);
      // Empties the slot for the next case, and shows that right 0 alone is enough to unmap.
      EXPECT_EQ(unmap(c.slot, obj_fpage(At)), tag(0, 3));
      EXPECT_EQ(cap(target, At), nullptr);
    }
}

TEST_F(Task_protocol, unmap_needs_right_0_and_reads_only_the_flexpages_it_got)
{
  enum : Mword { Weak_target = 11 };
  copy_cap(New_slot, Weak_target, 0x2);
  give_page(me, 0x80001000, 0x1000);
  ASSERT_EQ(map(New_slot, 0x5000, mem_fpage(0x1000, 12)), 0u);

  EXPECT_EQ(unmap(Weak_target, mem_fpage(0x5000, 12)), tag(-1, 0));
  EXPECT_TRUE(has_page(target, 0x5000));

  // The flexpage is in the buffer, but the tag counts only the opcode and the mask word. The
  // request succeeds with tag(0, 2) and the page stays, so words past the count are not read.
  utcb[0] = Op_unmap;
  utcb[1] = Unmap_self;
  utcb[2] = mem_fpage(0x5000, 12);
  EXPECT_EQ(invoke(New_slot, tag(-11, 2)), tag(0, 2));
  EXPECT_TRUE(has_page(target, 0x5000));
}

TEST_F(Task_protocol, a_task_being_deleted_refuses_map_unmap_and_ku_mem)
{
  give_page(me, 0x80001000, 0x1000);
  // Puts the target in the state of a task being deleted while its capability still works. Map
  // then reports -22, whereas unmap and adding memory report 0x8000 with code 4 in the error word.
  target->existence_lock.invalidate();
  EXPECT_EQ(map(New_slot, 0x5000, mem_fpage(0x1000, 12)), tag(-22, 0));
  EXPECT_EQ(unmap(New_slot, mem_fpage(0x5000, 12)), 0x8000u);
  EXPECT_EQ(utcb[Error_word], 4u);
  // Without this the 4 left by the unmap would satisfy the check after the next request.
  utcb[Error_word] = 0;
  utcb[0] = Op_add_ku_mem;
  utcb[1] = mem_fpage(0x100000, 12);
  EXPECT_EQ(invoke(New_slot, tag(-11, 2)), 0x8000u);
  EXPECT_EQ(utcb[Error_word], 4u);
  EXPECT_EQ(locks_held(), 0);
  EXPECT_FALSE(has_page(target, 0x5000));
}

TEST_F(Task_protocol, cap_info_compares_slots)
{
  enum : Mword { Copy = 11, Weaker = 12, Empty_a = 13, Empty_b = 14 };
  copy_cap(Factory_slot, Copy, 0x3);
  copy_cap(Factory_slot, Weaker, 0x1);
  struct Case
  {
    char const *what;
    std::vector<Mword> sels;
    Mword result;
  };
  // A plain selector is the slot number shifted left by 12, and bit 11 marks a special one. Label
  // 1 means filled for one selector and equal for two, so two empty slots compare equal. Special
  // selectors compare without their low 11 bits: 0x1800 and 0x1801 both give 3 when shifted right
  // by 11, while 0x1000 gives 2.
  Case const cases[] = {
    { "a filled slot", { Factory_slot << 12 }, tag(1, 0) },
    { "an empty slot", { Empty_a << 12 }, tag(0, 0) },
    { "a special selector", { (Factory_slot << 12) | 0x800 }, tag(0, 0) },
    { "a slot beyond the table", { 0x40000u << 12 }, tag(0, 0) },
    { "two empty slots", { Empty_a << 12, Empty_b << 12 }, tag(1, 0) },
    { "the same selector twice", { 0x5800, 0x5800 }, tag(1, 0) },
    { "the same object and rights", { Factory_slot << 12, Copy << 12 }, tag(1, 0) },
    { "the same object, other rights", { Factory_slot << 12, Weaker << 12 }, tag(0, 0) },
    { "different objects", { Factory_slot << 12, Self_slot << 12 }, tag(0, 0) },
    { "special selectors agreeing from bit 11", { 0x1800, 0x1801 }, tag(1, 0) },
    { "a special and a plain selector", { 0x1800, 0x1000 }, tag(0, 0) },
    { "no selector", {}, tag(-22, 0) },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      utcb[0] = Op_cap_info;
      for (unsigned i = 0; i < c.sels.size(); ++i)
        utcb[1 + i] = c.sels[i];
      // The opcode is counted too, so the case without selectors sends one word and gets -22.
      EXPECT_EQ(invoke(Self_slot, tag(-11, unsigned(c.sels.size() + 1))), c.result);
    }
}

TEST_F(Task_protocol, labels_and_opcodes_that_do_not_exist)
{
  struct Case
  {
    Mword tag, op, flags, result;
  };
  // A wrong label is answered before the opcode matters: 0 would be a map request. The last
  // opcode, 0x10000, has zero low 16 bits and would pass for map if it were cut to 16 bits.
  Case const cases[] = {
    { tag(-12, 1), 0, Call, tag(-39, 0) },
    { tag(-12, 1), 0, Send_only, tag(-39, 0) },  // stored without the receive bit too
    { tag(-11, 0), 0, Call, tag(-1001, 0) },
    { tag(-11, 1), 4, Call, tag(-38, 0) },
    { tag(-11, 1), 17, Call, tag(-38, 0) },
    { tag(-11, 1), 0x10000, Call, tag(-38, 0) },
  };
  for (Case const &c : cases)
    {
      utcb[0] = c.op;
      EXPECT_EQ(invoke(New_slot, c.tag, c.flags), c.result) << std::hex << c.tag << " " << c.op;
    }
}

// The refusals run before the mapping that succeeds, so the check of uses_vgic() between them
// shows that none of them marked the task.
TEST_F(Task_protocol, the_virtual_cpu_interface_is_mapped_once_as_device_memory)
{
  enum : Mword { Op_vgicc = 18, Weak_target = 11, At = 0x700000, Gicv_at = 0x00a06000 };
  copy_cap(New_slot, Weak_target, 0x2);
  auto map_vgicc = [&](Mword slot, Mword fpage) {
    utcb[0] = Op_vgicc;
    utcb[1] = fpage;
    return invoke(slot, tag(-11, 2));
  };
  EXPECT_EQ(map_vgicc(New_slot, mem_fpage(At, 12)), tag(-38, 0)) << "without a virtual GIC";

  Vgic stand_in(nullptr, Gicv_at);
  vgic = &stand_in;
  EXPECT_EQ(map_vgicc(New_slot, mem_fpage(At, 11)), tag(-22, 0));
  // Same address and order as the good request, so only the flexpage type can be the reason for
  // the refusal.
  EXPECT_EQ(map_vgicc(New_slot, obj_fpage(At >> 12, 12)), tag(-22, 0));
  EXPECT_EQ(map_vgicc(Weak_target, mem_fpage(At, 12)), tag(-1, 0));
  EXPECT_FALSE(target->uses_vgic());
  EXPECT_EQ(map_vgicc(New_slot, mem_fpage(At, 12)), tag(0, 0));
  EXPECT_TRUE(target->uses_vgic());
  Phys_addr phys = 0;
  Page_order order;
  Mword attr = 0;
  ASSERT_TRUE(target->v_lookup(At >> 12, &phys, &order, &attr));
  EXPECT_EQ(phys, Phys_addr(Gicv_at));
  EXPECT_EQ(attr, 0x0eu) << "read, write, user; device memory";
  // The same request again finds the first mapping in place and gets -17.
  EXPECT_EQ(map_vgicc(New_slot, mem_fpage(At, 12)), tag(-17, 0));
  vgic = nullptr;
}

}
}
