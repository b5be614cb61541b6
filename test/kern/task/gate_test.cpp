// IPC gates made by the factory: creation with and without a thread, every
// refused creation leaving the factory's quota and the thread's references
// as they were, the control protocol's bind and label, the downgrade of a
// control capability, and the thread reference a deleted gate gives back.

#include "task_fixture.h"

#include "kern/ipc_gate.h"
#include "kern/map_util-obj.h"
#include "kern/thread.h"

namespace Task_test {
namespace {

enum : Mword
{
  Thread_slot = 10,
  Gate_slot = 11,
  // Opcodes of the control protocol, sent as word 0 of a message with label -10.
  Op_bind = 0x10,
  Op_get_label = 0x11,
};

struct Gate_test : Fixture
{
  // Borrowed from the capability in Thread_slot, which the tests keep until they end, so the
  // pointer and its reference count can be read throughout.
  Thread *thread = nullptr;

  void SetUp() override
  {
    // Has to come first, since create() needs the factory and the calling task. If an assertion
    // below fails, the test framework skips the test body, so tests can rely on thread being set.
    Fixture::SetUp();
    ASSERT_EQ(create(Thread_slot, -12), tag(0, 0, 1));
    thread = kobject_cast<Thread>(cap(me, Thread_slot));
    ASSERT_TRUE(thread);
  }

  // The gate behind either of its interfaces.
  Ipc_gate_obj *gate_in(Mword slot)
  {
    // A capability names one of the gate's two interfaces, and the casts from them to the common
    // object may adjust the address, so each interface needs its own cast. The result is null if
    // the slot holds neither.
    Kobject_iface *const o = cap(me, slot);
    if (Ipc_gate_control *const c = kobject_cast<Ipc_gate_control>(o))
      return static_cast<Ipc_gate_obj *>(c);
    return static_cast<Ipc_gate_obj *>(kobject_cast<Ipc_gate>(o));
  }

  Mword control(Mword slot, std::vector<Mword> const &words, std::vector<Mword> const &items = {})
  {
    return invoke(slot, message(-10, words, items));
  }
};

TEST_F(Gate_test, created_unbound_or_bound_with_its_label)
{
  struct Case
  {
    char const *what;
    std::vector<Mword> words, items;
    bool bound;
    Mword label;
  };
  Case const cases[] = {
    { "label 0, no item", {}, {}, false, 0 },
    { "label -10, no item: word 2 is not read", { 0, 0x40 }, {}, false, 0 },
    { "with a thread", { 0, 0x40 }, { 1, obj_fpage(Thread_slot) }, true, 0x40 },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      Mword const refs = thread->ref_count();
      // Word 0 is the creation label: 0 for the case without words, -10 otherwise. Both make a
      // gate, and the case's words follow it, so 0x40 lands in word 2.
      std::vector<Mword> words{ c.words.empty() ? 0 : Mword(-10) };
      words.insert(words.end(), c.words.begin(), c.words.end());
      Mword const request = message(-15, words, c.items);
      utcb[Br0] = 0;
      utcb[Br0 + 1] = 0x8;
      utcb[Br0 + 2] = obj_fpage(Gate_slot);
      ASSERT_EQ(invoke(Factory_slot, request), tag(0, 0, 1));
      Ipc_gate_obj *const g = gate_in(Gate_slot);
      ASSERT_TRUE(g);
      EXPECT_EQ(g->thread(), c.bound ? thread : nullptr);
      EXPECT_EQ(g->id(), c.label);
      // A bound gate holds one reference on its thread, and an unbound one holds none. The drop
      // below has to bring the count back in either case.
      EXPECT_EQ(thread->ref_count(), refs + (c.bound ? 1 : 0));
      // The creator holds the control interface.
      EXPECT_EQ(control(Gate_slot, { Op_get_label }), tag(0, 1));
      EXPECT_EQ(utcb[0], c.label);
      drop_cap(Gate_slot);
      EXPECT_EQ(thread->ref_count(), refs);
      // The thread made in SetUp stays charged, so the rest is its Context::Size and not zero.
      EXPECT_EQ(factory->used() - factory_base, Mword(Context::Size));
    }
}

TEST_F(Gate_test, a_refused_creation_frees_what_it_took)
{
  enum : Mword { Weak_thread = 12 };
  copy_cap(Thread_slot, Weak_thread, 0x1);
  struct Case
  {
    char const *what;
    // Number of words in the request, and therefore also the index at which the item starts.
    Mword words;
    Mword item0, item1, label;
    Mword gate_slot;
    Mword reply;
  };
  Case const cases[] = {
    { "item word 0 zero", 3, 0, obj_fpage(Thread_slot), 0x40, Gate_slot, tag(-22, 0) },
    { "an item that is no capability", 3, 1, mem_fpage(0x1000, 12), 0x40, Gate_slot,
      tag(-22, 0) },
    { "an item naming no thread", 3, 1, obj_fpage(Factory_slot), 0x40, Gate_slot, tag(-22, 0) },
    { "an item naming an empty slot", 3, 1, obj_fpage(0x99), 0x40, Gate_slot, tag(-22, 0) },
    { "a thread capability without right 1", 3, 1, obj_fpage(Weak_thread), 0x40, Gate_slot,
      tag(-1, 0) },
    { "a thread but only 2 words", 2, 1, obj_fpage(Thread_slot), 0x40, Gate_slot,
      tag(-1001, 0) },
    { "a label with bit 0", 3, 1, obj_fpage(Thread_slot), 0x41, Gate_slot, tag(-22, 0) },
    { "an item past the message registers", 62, 1, obj_fpage(Thread_slot), 0x40, Gate_slot,
      tag(-22, 0) },
    { "a slot beyond the table", 3, 1, obj_fpage(Thread_slot), 0x40, 0x40000, tag(-12, 0) },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      // Both values are taken anew in each round, so a reference or a charge that stays behind is
      // reported at its own case and not at the later ones.
      Mword const refs = thread->ref_count();
      Mword const used = factory->used();
      utcb[0] = Mword(-10);
      utcb[1] = 0;
      utcb[2] = c.label;
      // The item is written after the label because it may replace it: with 2 words, item word 0
      // lands in utcb[2]. With 3 words it follows the label, and with 62 it takes words 62 and 63.
      utcb[c.words] = c.item0;
      utcb[c.words + 1] = c.item1;
      utcb[Br0] = 0;
      utcb[Br0 + 1] = 0x8;
      utcb[Br0 + 2] = obj_fpage(c.gate_slot);
      utcb[Error_word] = 0;
      EXPECT_EQ(invoke(Factory_slot, tag(-15, unsigned(c.words), 1)), c.reply);
      // These refusals are given as a label in the reply tag, so the error word stays untouched.
      // That includes an item that is no capability, which a bind answers with the error flag and
      // code 8 instead.
      EXPECT_EQ(utcb[Error_word], 0u);
      EXPECT_EQ(thread->ref_count(), refs) << "the thread reference stayed";
      EXPECT_EQ(factory->used(), used);
      // For the slot beyond the table this shows that the capability did not land in the usual
      // slot instead.
      EXPECT_EQ(cap(me, Gate_slot), nullptr);
    }
}

TEST_F(Gate_test, a_caller_being_deleted_leaves_the_thread_as_it_was)
{
  Mword const refs = thread->ref_count();
  Mword const used = factory->used();
  // Done after SetUp has made the thread, since a task being deleted gets no new capabilities. The
  // refusal comes although the request itself is valid, so a reference taken for the binding has
  // to be given back.
  me->existence_lock.invalidate();
  EXPECT_EQ(create(Gate_slot, -10, { 0, 0x40 }, { 1, obj_fpage(Thread_slot) }), 0x8000u);
  EXPECT_EQ(thread->ref_count(), refs);
  EXPECT_EQ(factory->used(), used);
}

TEST_F(Gate_test, bind_and_rebind)
{
  enum : Mword { Other_thread = 13, Weak_gate = 14, Weak_thread = 15 };
  // Label 0 makes the gate unbound, which is the state that each refused bind below must leave as
  // it is.
  ASSERT_EQ(create(Gate_slot, 0), tag(0, 0, 1));
  ASSERT_EQ(create(Other_thread, -12), tag(0, 0, 1));
  Thread *const other = kobject_cast<Thread>(cap(me, Other_thread));
  Ipc_gate_obj *const g = gate_in(Gate_slot);
  copy_cap(Gate_slot, Weak_gate, 0x1);
  copy_cap(Thread_slot, Weak_thread, 0x1);
  // Counted after the weak copy of the thread's capability is made, so that the later differences
  // come from binding alone.
  Mword const refs = thread->ref_count();

  struct Case
  {
    char const *what;
    Mword slot;
    std::vector<Mword> words, items;
    Mword reply, error_word;
  };
  Case const refused[] = {
    { "no words", Gate_slot, {}, {}, tag(-22, 0), 0 },
    { "gate capability without right 1", Weak_gate, { Op_bind, 0x40 },
      { 1, obj_fpage(Thread_slot) }, tag(-1, 0), 0 },
    { "one word", Gate_slot, { Op_bind }, { 1, obj_fpage(Thread_slot) }, tag(-1001, 0), 0 },
    { "label 0x41", Gate_slot, { Op_bind, 0x41 }, { 1, obj_fpage(Thread_slot) }, tag(-22, 0), 0 },
    { "no item", Gate_slot, { Op_bind, 0x40 }, {}, tag(-22, 0), 0 },
    { "an item naming a task", Gate_slot, { Op_bind, 0x40 }, { 1, obj_fpage(Self_slot) },
      tag(-22, 0), 0 },
    { "an item that is no capability", Gate_slot, { Op_bind, 0x40 }, { 1, mem_fpage(0, 12) },
      0x8000, 8 },
    { "thread capability without right 1", Gate_slot, { Op_bind, 0x40 },
      { 1, obj_fpage(Weak_thread) }, tag(-1, 0), 0 },
    { "an opcode of no one", Gate_slot, { 0x12, 0 }, {}, tag(-38, 0), 0 },
  };
  for (Case const &c : refused)
    {
      SCOPED_TRACE(c.what);
      utcb[Error_word] = 0;
      EXPECT_EQ(control(c.slot, c.words, c.items), c.reply);
      EXPECT_EQ(utcb[Error_word], c.error_word);
      // The target, the label and the count are checked together, so a bind that stored the label
      // or took the reference before it was refused would show up here.
      EXPECT_EQ(g->thread(), nullptr);
      EXPECT_EQ(g->id(), 0u);
      EXPECT_EQ(thread->ref_count(), refs);
    }

  EXPECT_EQ(control(Gate_slot, { Op_bind, 0x40 }, { 1, obj_fpage(Thread_slot) }), 0u);
  EXPECT_EQ(g->thread(), thread);
  EXPECT_EQ(g->id(), 0x40u);
  EXPECT_EQ(thread->ref_count(), refs + 1);
  // The label can be read through a capability without right 1.
  EXPECT_EQ(control(Weak_gate, { Op_get_label }), tag(0, 1));
  EXPECT_EQ(utcb[0], 0x40u);

  // Binding the same thread again keeps its count; another moves it.
  EXPECT_EQ(control(Gate_slot, { Op_bind, 0x80 }, { 1, obj_fpage(Thread_slot) }), 0u);
  // The label changes to 0x80 with the same thread, and the gate still holds a single reference on
  // it.
  EXPECT_EQ(thread->ref_count(), refs + 1);
  Mword const other_refs = other->ref_count();
  EXPECT_EQ(control(Gate_slot, { Op_bind, 0x80 }, { 1, obj_fpage(Other_thread) }), 0u);
  // Rebinding gives the old thread's reference back and takes one on the new thread, so neither
  // count drifts.
  EXPECT_EQ(thread->ref_count(), refs);
  EXPECT_EQ(other->ref_count(), other_refs + 1);

  // Both capabilities name the same gate. It is deleted, and lets go of its thread, once the
  // second of them is dropped.
  drop_cap(Weak_gate);
  drop_cap(Gate_slot);
  EXPECT_EQ(other->ref_count(), other_refs);
}

TEST_F(Gate_test, a_control_capability_mapped_without_right_0x20_names_the_gate)
{
  enum : Mword { Plain = 12, Control = 13 };
  ASSERT_EQ(create(Gate_slot, 0), tag(0, 0, 1));
  Ipc_gate_obj *const g = gate_in(Gate_slot);
  EXPECT_EQ(cap(me, Gate_slot), g->control_iface());
  // The last argument limits the rights that are passed on. 0xdf is 0xff without 0x20, and losing
  // that bit turns the new entry into one for the plain gate interface; 0xff below keeps the
  // control interface.
  obj_map(me->obj_space(), Gate_slot, 1, me->obj_space(), Plain, &reap, false, 0xdf);
  obj_map(me->obj_space(), Gate_slot, 1, me->obj_space(), Control, &reap, false, 0xff);
  EXPECT_EQ(cap(me, Plain), g->gate_iface());
  EXPECT_EQ(cap(me, Control), g->control_iface());
  EXPECT_EQ(kobject_cast<Ipc_gate>(cap(me, Plain)), static_cast<Ipc_gate *>(g));
  // The plain capability offers no way back to the control interface, so its holder cannot use it
  // to bind the gate.
  EXPECT_EQ(kobject_cast<Ipc_gate_control>(cap(me, Plain)), nullptr);
}

}
}
