// The create protocol and the quota chain: what a request needs, where the
// new capability goes, what a factory too small for the next object
// answers (and that nothing of the attempt stays charged), and that every
// byte comes back to the factory, and the factory's budget to its parent,
// when the objects are deleted.

#include "task_fixture.h"

#include "kern/irq_semaphore.h"
#include "kern/map_util-obj.h"

namespace Task_test {
namespace {

// Slots count from the caller's own capability table. Small_slot holds the nested factory that
// some tests create and then use as the creator, so it must differ from New_slot and from New_slot
// + 1, which those tests fill or expect to stay empty.
enum : Mword
{
  New_slot = 10,
  Small_slot = 20,
  Cap_received = 0x38,
  // First word of a receive buffer for one capability. Alone it means that a second word with an
  // object flexpage names the slot; with 0x2 added, the slot number sits in this word itself, from
  // bit 12 up.
  Cap_buffer = 0x8,
};

using Factory_test = Fixture;

// The result is a bare pointer. It is usable after the slot is dropped only as long as something
// else, such as an object the factory made, keeps the factory alive.
Factory *factory_in(Fixture &f, Mword slot) { return kobject_cast<Factory>(f.cap(f.me, slot)); }

TEST_F(Factory_test, each_kind_lands_in_the_buffer_slot_with_every_right)
{
  struct Case
  {
    char const *what;
    int label;
    std::vector<Mword> words;
    Mword reply;
    Kobject_type_desc const *type;
  };
  Case const cases[] = {
    { "a task", -11, { 0, 0 }, tag(0, 0, 1), &Task::type_desc },
    { "a task with a UTCB area", -11, { 0, mem_fpage(0x400000, 12) }, tag(0, 1, 1),
      &Task::type_desc },
    { "a virtual machine", -16, {}, tag(0, 0, 1), &Task::type_desc },
    { "a factory", -15, { 0, 0x8000 }, tag(0, 0, 1), &Factory::type_desc },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      utcb[0] = c.label;
      for (unsigned i = 0; i < c.words.size(); ++i)
        utcb[1 + i] = c.words[i];
      utcb[Br0] = 0;
      utcb[Br0 + 1] = Cap_buffer;
      utcb[Br0 + 2] = obj_fpage(New_slot);
      // The label in word 0 counts as a word of the request, hence the + 1: a task with two
      // arguments sends three words, a virtual machine sends one.
      Mword const t = invoke(Factory_slot, tag(-15, unsigned(c.words.size() + 1)));
      EXPECT_EQ(t, c.reply);
      // The low six bits of the tag are the reply's word count, and items follow the words. For
      // tag(0, 0, 1) the item starts at word 0; a task with a UTCB area answers one word first, so
      // its item starts at word 1.
      EXPECT_EQ(utcb[t & 0x3f], Cap_received);
      Unsigned8 rights = 0;
      Kobject_iface *const o = cap(me, New_slot, &rights);
      ASSERT_TRUE(o);
      EXPECT_EQ(o->dynamic_type().desc, c.type);
      EXPECT_EQ(rights, 3);
      // The table entry carries the full 0xff, while the lookup through cap() reports just the two
      // low rights, 3.
      EXPECT_EQ(me->obj_space()->entry(New_slot)->rights(), 0xff);
      drop_cap(New_slot);
      EXPECT_EQ(factory->used(), factory_base);
    }
  // The area's flexpage as recorded.
  EXPECT_EQ(create(New_slot, -11, { 0, mem_fpage(0x400000, 12, 7) }), tag(0, 1, 1));
  // The reply word is the base 0x400000, the order 12 shifted left by 6 (0x300), and 0x10. The low
  // four bits come back clear although the request passed 7 as the flexpage's third argument.
  EXPECT_EQ(utcb[0], 0x400310u);
}

TEST_F(Factory_test, requests_it_refuses_create_nothing)
{
  enum : Mword { Weak = 12 };
  // The last argument is the set of rights the copy keeps. With 0x1 it has bit 0 but lacks bit 1,
  // value 0x2, which is the "right 1" of the case below.
  copy_cap(Factory_slot, Weak, 0x1);
  struct Case
  {
    char const *what;
    Mword slot, tag;
    std::vector<Mword> words;
    // buffer picks one of the changes to the receive buffer made in the switch below; 0 leaves a
    // proper two-word buffer for New_slot. error_word is 0 where the refusal is a label in the
    // reply tag, and 9 where the reply has just the error flag 0x8000.
    Mword buffer, flags, reply, error_word;
  };
  // Slot 10 gives 0xa000 | 0x8 | 0x2 = 0xa00a.
  Mword const one_word_buffer = (New_slot << 12) | Cap_buffer | 0x2;
  // Slot 0x40000 is one past the last index, 0x3ffff. It is tried with several labels because each
  // kind of object has to be given back when its capability cannot be placed. The send without
  // receive gets its own request tag back, and the final case is the one request here that
  // succeeds.
  Case const cases[] = {
    { "another label", Factory_slot, tag(-11, 1), { Mword(-11) }, 0, Call, tag(-39, 0), 0 },
    { "no right 1", Weak, tag(-15, 1), { Mword(-11) }, 0, Call, tag(-1, 0), 0 },
    { "no words", Factory_slot, tag(-15, 0), {}, 0, Call, tag(-1001, 0), 0 },
    { "a send without receive", Factory_slot, tag(-15, 3), { Mword(-11), 0, 0 }, 0, Send_only,
      tag(-15, 3), 0 },
    { "label -17", Factory_slot, tag(-15, 1), { Mword(-17) }, 0, Call, tag(-19, 0), 0 },
    { "label 1", Factory_slot, tag(-15, 1), { 1 }, 0, Call, tag(-19, 0), 0 },
    { "label -26", Factory_slot, tag(-15, 1), { Mword(-26) }, 0, Call, tag(-19, 0), 0 },
    { "a task with too few words", Factory_slot, tag(-15, 2), { Mword(-11), 0 }, 0, Call,
      tag(-22, 0), 0 },
    { "a task with a bad UTCB area", Factory_slot, tag(-15, 3),
      { Mword(-11), 0, mem_fpage(0x400000, 18) }, 0, Call, tag(-22, 0), 0 },
    { "a task with its UTCB area over the kernel's pages", Factory_slot, tag(-15, 3),
      { Mword(-11), 0, mem_fpage(0xffffe000, 12) }, 0, Call, tag(-17, 0), 0 },
    { "a factory with 2 words", Factory_slot, tag(-15, 2), { Mword(-15), 0 }, 0, Call,
      tag(-1001, 0), 0 },
    { "a factory with 4 words", Factory_slot, tag(-15, 4), { Mword(-15), 0, 0x1000, 0 }, 0, Call,
      tag(-1002, 0), 0 },
    { "a factory with limit 0", Factory_slot, tag(-15, 3), { Mword(-15), 0, 0 }, 0, Call,
      tag(-12, 0), 0 },
    { "a factory with limit 0x7fffffff", Factory_slot, tag(-15, 3), { Mword(-15), 0, 0x7fffffff },
      0, Call, tag(-12, 0), 0 },
    { "no capability buffer", Factory_slot, tag(-15, 1), { Mword(-16) }, 0x4, Call, 0x8000, 9 },
    { "a memory buffer", Factory_slot, tag(-15, 1), { Mword(-16) }, 0x1, Call, 0x8000, 9 },
    { "a slot beyond the table", Factory_slot, tag(-15, 1), { Mword(-16) }, 0x2, Call,
      tag(-12, 0), 0 },
    { "a thread into a slot beyond the table", Factory_slot, tag(-15, 1), { Mword(-12) }, 0x2,
      Call, tag(-12, 0), 0 },
    { "an IRQ sender into a slot beyond the table", Factory_slot, tag(-15, 1), { Mword(-18) }, 0x2,
      Call, tag(-12, 0), 0 },
    { "a semaphore into a slot beyond the table", Factory_slot, tag(-15, 1), { Mword(-20) }, 0x2,
      Call, tag(-12, 0), 0 },
    { "a one-word buffer", Factory_slot, tag(-15, 1), { Mword(-16) }, 0x3, Call, tag(0, 0, 1), 0 },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      // Words past the listed ones keep what earlier rounds left there, so the word count in the
      // tag alone decides what belongs to the request.
      for (unsigned i = 0; i < c.words.size(); ++i)
        utcb[i] = c.words[i];
      utcb[Br0] = 0;
      utcb[Br0 + 1] = Cap_buffer;
      utcb[Br0 + 2] = obj_fpage(New_slot);
      switch (c.buffer)
        {
        case 0x1: utcb[Br0 + 2] = mem_fpage(0x1000, 12); break;
        case 0x2: utcb[Br0 + 2] = obj_fpage(0x40000); break;
        case 0x3: utcb[Br0 + 1] = one_word_buffer; break;
        case 0x4: utcb[Br0 + 1] = 0x10; break;
        }
      // Cleared in each round, so that an error code from an earlier case cannot be taken for this
      // one's.
      utcb[Error_word] = 0;
      EXPECT_EQ(invoke(c.slot, c.tag, c.flags), c.reply);
      EXPECT_EQ(utcb[Error_word], c.error_word);
      if (c.reply != tag(0, 0, 1))
        {
          EXPECT_EQ(cap(me, New_slot), nullptr);
        }
      // This also runs after refusals, when the slot is empty. After the one successful case it is
      // what brings the charge back to the base for the check below.
      drop_cap(New_slot);
      EXPECT_EQ(factory->used(), factory_base);
    }
}

TEST_F(Factory_test, a_factory_pays_its_budget_to_its_creator)
{
  Mword const cost = 4096 + sizeof(Factory);
  ASSERT_EQ(create(Small_slot, -15, { 0, 8192 }), tag(0, 0, 1));
  Factory *const small = factory_in(*this, Small_slot);
  ASSERT_TRUE(small);
  // The parent pays the whole limit of 8192 at creation, plus the Factory object itself, however
  // little the small factory has used so far.
  EXPECT_EQ(factory->used(), factory_base + 8192 + sizeof(Factory));

  EXPECT_EQ(create(New_slot, -15, { 0, 4096 }, {}, Small_slot), tag(0, 0, 1));
  EXPECT_EQ(small->used(), cost);
  // A second factory would bring the charge to 8192 + 2 * sizeof(Factory), over the limit of 8192,
  // so it is refused and the charge stays at one cost.
  EXPECT_EQ(create(New_slot + 1, -15, { 0, 4096 }, {}, Small_slot), tag(-12, 0));
  EXPECT_EQ(small->used(), cost);

  drop_cap(New_slot);
  EXPECT_EQ(small->used(), 0u);
  drop_cap(Small_slot);
  EXPECT_EQ(factory->used(), factory_base);
}

TEST_F(Factory_test, a_quota_too_small_for_the_next_object_refuses_it_and_keeps_nothing)
{
  // Enough for one bare task's element and tables, not for two.
  ASSERT_EQ(create(Small_slot, -15, { 0, 0x2000 }), tag(0, 0, 1));
  Factory *const small = factory_in(*this, Small_slot);
  EXPECT_EQ(create(New_slot, -16, {}, {}, Small_slot), tag(0, 0, 1));
  Mword const one_task = small->used();
  // One task takes more than half of the 0x2000 limit, so less than 4096 bytes remain and a second
  // task cannot fit.
  EXPECT_GT(one_task, 4096u);
  for (int label : { -16, -11, -15 })
    {
      SCOPED_TRACE(label);
      // A factory request has to name a real limit here: limit 0 is answered with -12 whatever the
      // quota, and would prove nothing about it.
      Mword const r = label == -15 ? create(New_slot + 1, label, { 0, 0x2000 }, {}, Small_slot)
                                   : create(New_slot + 1, label, { 0, 0 }, {}, Small_slot);
      EXPECT_EQ(r, tag(-12, 0));
      // An attempt may have charged some of its parts before another part did not fit; an
      // unchanged total shows that those charges were taken back.
      EXPECT_EQ(small->used(), one_task);
      EXPECT_EQ(cap(me, New_slot + 1), nullptr);
    }
  drop_cap(New_slot);
  EXPECT_EQ(small->used(), 0u);
  drop_cap(Small_slot);
  EXPECT_EQ(factory->used(), factory_base);
}

TEST_F(Factory_test, a_deleted_factory_lives_until_its_last_object_goes)
{
  ASSERT_EQ(create(Small_slot, -15, { 0, 0x10000 }), tag(0, 0, 1));
  ASSERT_EQ(create(New_slot, -16, {}, {}, Small_slot), tag(0, 0, 1));
  Factory *const small = factory_in(*this, Small_slot);
  Mword const charged = factory->used();

  drop_cap(Small_slot);
  // The pointer is still valid because the virtual machine made from this factory keeps it alive.
  // Once New_slot is dropped below, it must not be used again.
  EXPECT_TRUE(small->dead());
  EXPECT_EQ(factory->used(), charged) << "the dead factory's budget went back too early";
  // A dead factory takes no new charge.
  EXPECT_FALSE(small->alloc(1));

  drop_cap(New_slot);
  EXPECT_EQ(factory->used(), factory_base);
}

// A creation runs with interrupts enabled: the factory's last capability
// may go, and its deletion run to the end, before the creation has charged
// anything. The creation function of label -25 below lets that happen
// first and then asks for a semaphore, if the factory is still there: the
// dead factory refuses the charge, and goes once the creation is over.
struct Deleted_meanwhile
{
  // A creation function has a fixed parameter list with no room for test data, so the fixture
  // reaches it through this global. The test has to fill it in before it sends the request with
  // label -25.
  Fixture *fixture;
  Mword parent_used;   // the parent's charge while the factory lives
  // Starts as false, so the test also fails if the creation function never ran.
  bool alive;
} deleted_meanwhile;

Kobject_iface *create_after_deletion(Ram_quota *quota, Task *caller, Mword tag, Mword *utcb,
                                     Mword *out, int *err, Mword *reply_words)
{
  Deleted_meanwhile &d = deleted_meanwhile;
  d.fixture->drop_cap(Small_slot);
  // Asks the parent, not the small factory, whose memory may be gone by now. The parent's charge
  // drops as soon as the budget goes back, so an equal value means that the factory still lives.
  d.alive = d.fixture->factory->used() == d.parent_used;
  // A factory that went is not charged: its memory is no longer its own.
  if (!d.alive)
    return nullptr;
  return create_semaphore(quota, caller, tag, utcb, out, err, reply_words);
}

TEST_F(Factory_test, a_factory_deleted_while_it_creates_lives_until_the_creation_ends)
{
  // The registration outlasts the test, so a repeated run in the same process must not register
  // the label again.
  static bool registered;
  if (!registered)
    Factory::register_type(-25, create_after_deletion);
  registered = true;
  ASSERT_EQ(create(Small_slot, -15, { 0, 0x10000 }), tag(0, 0, 1));
  // Filled in after the small factory is created, so that parent_used includes its budget and its
  // object.
  deleted_meanwhile = { this, factory->used(), false };

  EXPECT_EQ(create(New_slot, -25, {}, {}, Small_slot), tag(-12, 0));
  EXPECT_TRUE(deleted_meanwhile.alive) << "the factory went before the creation charged it";
  EXPECT_EQ(cap(me, New_slot), nullptr);
  EXPECT_EQ(factory->used(), factory_base) << "the dead factory outlived the creation";
}

TEST_F(Factory_test, a_caller_being_deleted_gets_no_capability_and_the_object_goes)
{
  // Marks the calling task as being deleted before the request. The reply is then the same as for
  // a missing buffer, error flag and code 9, and the new object's charge must be gone again.
  me->existence_lock.invalidate();
  EXPECT_EQ(create(New_slot, -16), 0x8000u);
  EXPECT_EQ(utcb[Error_word], 9u);
  EXPECT_EQ(cap(me, New_slot), nullptr);
  EXPECT_EQ(factory->used(), factory_base);
}

TEST_F(Factory_test, a_capability_overwritten_by_a_create_is_unmapped)
{
  ASSERT_EQ(create(New_slot, -16), tag(0, 0, 1));
  Kobject_iface *const first = cap(me, New_slot);
  Mword const one = factory->used() - factory_base;
  ASSERT_EQ(create(New_slot, -16), tag(0, 0, 1));
  // first is compared as an address and not followed, since its object is gone by now. The equal
  // charge below shows that exactly one of the two objects is left.
  EXPECT_NE(cap(me, New_slot), first);
  EXPECT_EQ(factory->used() - factory_base, one);
}

}
}
