// Server objects over the fake kernel: their gates and slots, the slot
// allocator's two passes and its end, the teardown's messages, weak
// references, the deletion walk, and the server loop's answers.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_kernel.h"
#include "object_pool.h"
#include "q7/runtime_error.h"
#include "server_loop.h"

namespace {

using Kiv::Object_pool;
using Kiv::Server_object;

// The fake kernel keys its handlers by capability index, so slot 0 of an allocator with this bias
// answers under k.objects[0x101].
enum : unsigned { Task_slot = 1, Factory_slot = 2, Thread_slot = 3, Bias = 0x101, Slots = 8192 };

// The index sits above the low 12 bits, which stay free for flags: sel(0) is 0x101000 and sel(1)
// is 0x102000.
q7_umword_t sel(unsigned index) { return q7_umword_t(index + Bias) << 12; }

struct Object : Server_object
{
  using Server_object::Server_object;
  // The answer label 7 and the echoed label let the loop tests tell a reply of this object from
  // the loop's own error codes. With throw_code set, no reply is written and the loop has to turn
  // the exception into one.
  q7_msgtag_t dispatch(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u) override
  {
    if (throw_code)
      throw Q7::Runtime_error(throw_code);
    u->mr[0] = label;
    return q7_msgtag(7, 1, 0, 0);
  }
  long throw_code = 0;
};

// An object that owns the one made behind it and destroys it with itself.
struct Owner : Object
{
  using Object::Object;
  // An Owner that was never given an object may still be destroyed, as deleting null does nothing.
  ~Owner() override { delete owned; }
  Object *owned = nullptr;
};

// Joins the allocator and the pool to three fake kernel objects. Each test registers or destroys
// objects and then reads the recorded calls back by slot. The handlers look at factory_answer and
// gone_caps when they are called, so a test can change either after SetUp.
class Pool : public Fake_kernel_test
{
protected:
  // Tests that call k.reset() halfway run this again, so that the three handlers are in place for
  // the second half.
  void SetUp() override
  {
    Fake_kernel_test::SetUp();
    k.objects[Factory_slot] = [this](Fake::Call const &, q7_utcb *) {
      return Fake::Reply{ q7_msgtag(factory_answer, 0, 0, 0) };
    };
    k.objects[Task_slot] = [this](Fake::Call const &c, q7_utcb *) {
      // Only a Cap_info query looks at gone_caps: label 0 says that the capability is gone, 1 that
      // it still exists. Other requests to the task get an empty answer.
      if (c.mr(0) == 2)   // Cap_info
        return Fake::Reply{ q7_msgtag(gone(c.mr(1)) ? 0 : 1, 0, 0, 0) };
      return Fake::Reply{};
    };
    k.objects[Thread_slot] = [](Fake::Call const &, q7_utcb *) { return Fake::Reply{}; };
  }

  bool gone(q7_umword_t cap) const
  {
    // The low 12 bits are masked off on both sides, because cap_word() carries flag bits (0x10)
    // that the queried word need not share.
    for (q7_umword_t g : gone_caps)
      if ((g & ~0xfffu) == (cap & ~0xfffu))
        return true;
    return false;
  }

  // The order of these members matters: the allocator works on bits, and the pool keeps a pointer
  // to the allocator. Members are destroyed in reverse, so the pool goes while its allocator and
  // bitmap still exist.
  std::uint32_t bits[Slots / 32] = {};
  Vorq::Util::Cap_alloc slots{ bits, Slots, Bias };
  Object_pool pool{ &slots, Q7::Cap(Thread_slot << 12) };
  int factory_answer = 0;
  std::vector<q7_umword_t> gone_caps;
};

TEST_F(Pool, registration_makes_a_gate_bound_to_the_thread_with_the_object_as_label)
{
  Object o(&pool);
  Q7::Cap const c = pool.register_object(&o);
  EXPECT_EQ(c.cap(), sel(0));
  EXPECT_EQ(o.cap_word(), sel(0) | 0x10);
  EXPECT_EQ(o.server_iface(), &pool);
  auto const calls = k.calls_to(Factory_slot);
  ASSERT_EQ(calls.size(), 1u);
  Fake::Call const &f = calls[0];
  // Three words and one item: mr(0) to mr(2) are the words, mr(3) and mr(4) the two words of the
  // item. The item's second word is the thread's capability 0x3000 with flag bits 0x37.
  EXPECT_EQ(f.tag, q7_msgtag(-15, 3, 1, 0));
  // The buffer register names the slot that receives the new gate, the same one register_object
  // returns.
  EXPECT_EQ(f.utcb.br[1], sel(0) | 0xa);
  EXPECT_EQ(f.mr(0), 0u);
  EXPECT_EQ(f.mr(1), 0x40001u);
  EXPECT_EQ(f.mr(2), o.label());
  EXPECT_EQ(f.mr(3), 8u);
  EXPECT_EQ(f.mr(4), 0x3037u);
}

TEST_F(Pool, a_gate_the_factory_refuses_is_out_of_memory_and_gives_the_slot_back)
{
  Object o(&pool);
  // The slot is taken before the factory is asked, so a refusal must undo that step, or each
  // failed registration would lose one slot.
  factory_answer = -12;
  EXPECT_THROW(pool.register_object(&o), Q7::Out_of_memory);
  EXPECT_FALSE(o.registered());
  EXPECT_FALSE(slots.is_allocated(0));
}

TEST_F(Pool, the_registration_after_the_last_slot_is_out_of_memory_and_changes_nothing)
{
  // The objects must outlive the loop, since destroying one would give its slot back and the
  // bitmap would never fill.
  std::vector<std::unique_ptr<Object>> objects;
  for (unsigned i = 0; i < Slots; ++i)
    {
      objects.push_back(std::make_unique<Object>(&pool));
      ASSERT_EQ(pool.register_object(objects.back().get()).cap(), sel(i));
    }
  // An unchanged call count shows that the lack of a slot is noticed before any message goes to
  // the factory.
  auto const before = k.calls().size();
  Object o(&pool);
  EXPECT_THROW(pool.register_object(&o), Q7::Out_of_memory);
  EXPECT_EQ(k.calls().size(), before);
  EXPECT_FALSE(o.registered());
  EXPECT_EQ(slots.alloc().cap(), Q7_CAP_NONE);
}

TEST_F(Pool, the_second_pass_finds_the_slot_below_the_hint)
{
  struct Case
  {
    char const *what;
    std::vector<unsigned> taken_after;   // slots freed again after taking 0..9
    unsigned want;                       // ~0: none
  } const cases[] = {
    { "slot 2 free behind hint 10", { 2 }, 2 },
    { "the slot just below the old hint", { 9 }, 9 },
  };
  for (Case const &c : cases)
    {
      // The allocator has only 10 slots, so taking 0 to 9 leaves nothing at or after the hint.
      // With slot 2 cleared, the search must start again from the bottom to find it.
      std::uint32_t b[1] = {};
      Vorq::Util::Cap_alloc a(b, 10, Bias);
      for (unsigned i = 0; i < 10; ++i)
        a.alloc();
      // Clearing the bit directly, not through free(), changes the bitmap alone and leaves the
      // allocator's other state as it was.
      for (unsigned i : c.taken_after)
        b[0] &= ~(1u << i);
      EXPECT_EQ(a.alloc().cap(), sel(c.want)) << c.what;
      // The slot just found was the only free one, so a further request must fail and not return a
      // slot in use.
      EXPECT_EQ(a.alloc().cap(), Q7_CAP_NONE) << c.what;
    }
}

TEST_F(Pool, freeing_a_slot_unmaps_it_and_a_free_slot_twice_stops_the_program)
{
  Q7::Cap const c = slots.alloc();
  slots.free(c, Q7::Cap(Task_slot << 12), Object_pool::Unmap_everywhere);
  auto const unmaps = k.calls_to(Task_slot);
  ASSERT_EQ(unmaps.size(), 1u);
  EXPECT_EQ(unmaps[0].mr(1), 0x80000002u);
  EXPECT_EQ(unmaps[0].mr(2), c.cap() | 0x37);
  // The freed slot is handed out again, which also makes it taken for the frees below.
  EXPECT_EQ(slots.alloc().cap(), c.cap());
  // 0x5000 has index 5, which lies below Bias. The call count stays at 1, so no unmap is sent for
  // it.
  slots.free(Q7::Cap(0x5000), Q7::Cap(Task_slot << 12), 0);   // not the allocator's: left alone
  EXPECT_EQ(k.calls_to(Task_slot).size(), 1u);
  // This free is valid and clears the slot's bit. The same call again then finds the bit clear and
  // trips the assertion.
  slots.free(c, Q7::Cap(), 0);
  // The second free ends in the runtime's panic, which waits for ever.
  EXPECT_THROW(slots.free(c, Q7::Cap(), 0), Fake::Blocked_forever);
  auto const log = k.calls_to(5);
  ASSERT_FALSE(log.empty());
  // In the log message mr(1) holds the length and the text starts at mr[2], so the string is built
  // from a count and not up to a terminator.
  std::string const text(reinterpret_cast<char const *>(&log[0].utcb.mr[2]), log[0].mr(1));
  EXPECT_EQ(text,
            "include/q7/re/util/bitmap_cap_alloc:92: Assertion \"_items.is_allocated(idx)\" failed.\n");
}

TEST_F(Pool, teardown_drops_the_second_capability_deletes_the_gate_and_redirects_senders)
{
  auto *o = new Object(&pool);
  pool.register_object(o);
  cxx::Weak_ref<Object> ref;
  // Adding the weak reference is what creates the second capability: slot 1 is taken and the gate
  // in slot 0 is mapped into it by one message to the task.
  o->add_weak_ref(&ref);
  EXPECT_EQ(o->second_cap().cap(), sel(1));
  EXPECT_EQ(ref.get(), o);
  auto const maps = k.calls_to(Task_slot);
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0].tag, q7_msgtag(-11, 3, 1, 0));
  EXPECT_EQ(maps[0].mr(1), sel(1) | 0xe8);
  EXPECT_EQ(maps[0].mr(2), sel(0) | 0x3f);
  EXPECT_EQ(maps[0].mr(4), 0x1037u);

  // The label has to be read now, since the object no longer exists when the messages of its
  // teardown are checked.
  q7_umword_t const label = o->label();
  // Clears the calls made so far, so that the counts below cover the deletion alone.
  k.reset();
  SetUp();
  delete o;
  EXPECT_EQ(ref.get(), nullptr);
  auto const unmaps = k.calls_to(Task_slot);
  ASSERT_EQ(unmaps.size(), 2u);
  // The second capability goes first and the gate last. The gate's unmap has another first word,
  // 0xc0000002 where the second capability has 0x80000002.
  EXPECT_EQ(unmaps[0].mr(1), 0x80000002u);
  EXPECT_EQ(unmaps[0].mr(2), sel(1) | 0x37);
  EXPECT_EQ(unmaps[1].mr(1), 0xc0000002u);
  EXPECT_EQ(unmaps[1].mr(2), sel(0) | 0x37);
  auto const senders = k.calls_to(Thread_slot);
  ASSERT_EQ(senders.size(), 1u);
  EXPECT_EQ(senders[0].tag, q7_msgtag(-12, 5, 0, 0));
  std::vector<q7_umword_t> const words(senders[0].utcb.mr, senders[0].utcb.mr + 5);
  // The message pairs the dead object's label with that of the null handler, so that senders still
  // holding the old label do not lead the server to freed memory.
  EXPECT_EQ(words, (std::vector<q7_umword_t>{ 6, 0xfffffffc, label, 0xffffffff,
                                              pool.null_handler()->label() }));
  EXPECT_FALSE(slots.is_allocated(0));
  EXPECT_FALSE(slots.is_allocated(1));
  EXPECT_EQ(pool.first(), nullptr);
}

TEST_F(Pool, the_last_weak_reference_gives_the_second_slot_back)
{
  Object o(&pool);
  pool.register_object(&o);
  cxx::Weak_ref<Object> a, b;
  o.add_weak_ref(&a);
  o.add_weak_ref(&b);
  // With two references, removing one must keep the second capability. Only when the list of
  // references is empty is slot 1 unmapped and given back.
  o.remove_weak_ref(&a);
  EXPECT_TRUE(o.second_cap().is_valid());
  o.remove_weak_ref(&b);
  EXPECT_FALSE(o.second_cap().is_valid());
  EXPECT_FALSE(slots.is_allocated(1));
}

TEST_F(Pool, the_deletion_walk_survives_an_object_that_destroys_the_next)
{
  auto *a = new Object(&pool);
  auto *b = new Owner(&pool);
  // The list runs from newest to oldest, but this object is placed right behind b. The order is
  // then unregistered, d, b, owned, a.
  b->owned = new Object(&pool, b);   // behind its owner
  auto *d = new Object(&pool);
  for (Server_object *o : { static_cast<Server_object *>(a), static_cast<Server_object *>(b),
                            static_cast<Server_object *>(b->owned), static_cast<Server_object *>(d) })
    pool.register_object(o);
  // It is in the pool's list without having a capability, so the walk has to pass over it and not
  // take it for a gone one.
  auto *unregistered = new Object(&pool);
  // Only b is reported gone. Destroying it also destroys the object behind it, so a walk that had
  // saved the next pointer before the deletion would go on into freed memory.
  gone_caps.push_back(b->cap_word());

  // The pool is itself a server object, and a message under its own label starts the walk. The
  // answer -1000 is the label for which the loop sends no reply.
  q7_msgtag_t const r = pool.dispatch(0, pool.label(), u);
  EXPECT_EQ(q7_msgtag_label(r), -1000);
  std::vector<Server_object *> left;
  for (Server_object *o = pool.first(); o; o = o->next_object())
    left.push_back(o);
  EXPECT_EQ(left, (std::vector<Server_object *>{ unregistered, d, a }));
  delete unregistered;
  delete a;
  delete d;
}

TEST_F(Pool, the_loop_answers_by_the_object_the_label_names)
{
  Object o(&pool);
  struct Case
  {
    // Labels 0 and 3 name no object and get -2. Setting the lowest bit of a valid label still
    // reaches the object, so the low bits do not take part in the lookup. The code of a thrown
    // error becomes the reply's label unchanged.
    char const *what;
    q7_msgtag_t tag;
    q7_umword_t label;
    long throw_code;
    int reply;
  } const cases[] = {
    { "label 0", q7_msgtag(0x4000, 0, 0, 0), 0, 0, -2 },
    { "label 3", q7_msgtag(0x4000, 0, 0, 0), 3, 0, -2 },
    { "an exception message", q7_msgtag(-5, 0, 0, 0), o.label(), 0, -1000 },
    { "the object's reply", q7_msgtag(0x4000, 0, 0, 0), o.label() | 1, 0, 7 },
    { "a thrown out-of-memory", q7_msgtag(0x4000, 0, 0, 0), o.label(), -12, -12 },
  };
  for (Case const &c : cases)
    {
      o.throw_code = c.throw_code;
      EXPECT_EQ(q7_msgtag_label(Kiv::handle_request(c.tag, c.label, u)), c.reply) << c.what;
    }
}

TEST_F(Pool, the_loop_replies_and_waits_and_sends_nothing_for_no_reply)
{
  Object o(&pool);
  // Message 0 is answered with 7, message 1 gives -1000 and so no reply, the third wait fails, and
  // the last message has a label that names no object and is answered with -2. The script then
  // ends and the fake kernel throws.
  k.incoming = {
    { 0, q7_msgtag(0x4000, 1, 0, 0), o.label(), { 0 } },
    { 1, q7_msgtag(-5, 0, 0, 0), o.label(), {} },
    { 2, 0, 0, {}, 0x13 },                         // a failed wait
    { 3, q7_msgtag(0x4000, 1, 0, 0), 2, { 0 } },
  };
  EXPECT_THROW(Kiv::server_loop(u), Fake::Script_done);
  std::vector<q7_cap_sel_t> sels;
  std::vector<int> labels;
  for (Fake::Call const &c : k.calls())
    {
      sels.push_back(c.sel);
      labels.push_back(q7_msgtag_label(c.tag));
      // Each wait offers the same receive slot, index 0x100, which is just below Bias and so never
      // handed out by the allocator.
      EXPECT_EQ(c.utcb.br[1], 0x10000eu);
      EXPECT_EQ(c.timeout, Q7_TIMEOUT_SND_ZERO);
    }
  // Each call sends the answer to the message before it, so a plain open wait follows the start,
  // the exception and the failed wait, while a reply-and-wait follows the two real answers.
  EXPECT_EQ(sels, (std::vector<q7_cap_sel_t>{ Q7_SEL_OPEN_WAIT, Q7_SEL_REPLY_AND_WAIT, Q7_SEL_OPEN_WAIT,
                                              Q7_SEL_OPEN_WAIT, Q7_SEL_REPLY_AND_WAIT }));
  EXPECT_EQ(labels[1], 7);
  EXPECT_EQ(labels[4], -2);
}

}

namespace {

TEST_F(Pool, the_deletion_interrupt_is_made_bound_and_registered)
{
  // The interrupt lands in the first free slot, index Bias, so messages to the new object arrive
  // under that key.
  k.objects[Bias] = [](Fake::Call const &, q7_utcb *) { return Fake::Reply{}; };   // the new IRQ
  // Null means success. On failure the return value is the text that names the step.
  EXPECT_EQ(pool.make_deletion_irq(u), nullptr);
  EXPECT_EQ(pool.cap_word(), sel(0) | 0x10);

  auto const create = k.calls_to(Factory_slot);
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(create[0].tag, q7_msgtag(-15, 1, 0, 0));
  EXPECT_EQ(create[0].mr(0), q7_umword_t(-18));
  EXPECT_EQ(create[0].utcb.br[1], sel(0) | 0xa);

  auto const bind = k.calls_to(Bias);
  ASSERT_EQ(bind.size(), 1u);
  EXPECT_EQ(bind[0].tag, q7_msgtag(-10, 2, 1, 0));
  std::vector<q7_umword_t> const words(bind[0].utcb.mr, bind[0].utcb.mr + 4);
  // The two words are followed by an item with the thread's capability, 0x3000 with flag bits
  // 0x34. The second word is the pool's own label, so the interrupt arrives at the pool's
  // dispatch.
  EXPECT_EQ(words, (std::vector<q7_umword_t>{ 16, pool.label(), 8, 0x3034 }));

  auto const reg = k.calls_to(Thread_slot);
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg[0].tag, q7_msgtag(-12, 1, 1, 0));
  EXPECT_EQ(reg[0].mr(0), 5u);
  EXPECT_EQ(reg[0].mr(1), 8u);
  // Here the direction is reversed: the item carries the interrupt's capability to the thread.
  EXPECT_EQ(reg[0].mr(2), sel(0) | 0x37);
}

TEST_F(Pool, each_step_of_the_deletion_interrupt_names_its_failure)
{
  struct Case
  {
    char const *what;
    bool no_slot, factory_fails, bind_fails, bind_flag, register_fails;
    char const *text;
  } const cases[] = {
    { "no slot", true, false, false, false, false, "Kiv::Object_pool: Failed to allocate capability\n" },
    { "no IRQ", false, true, false, false, false, "Kiv::Object_pool: Failed to create IRQ\n" },
    { "no binding", false, false, true, false, false, "Kiv::Object_pool: Failed to bind IRQ\n" },
    { "a binding with bit 11", false, false, false, true, false,
      "Kiv::Object_pool: Failed to bind IRQ\n" },
    { "no registration", false, false, false, false, true,
      "Kiv::Object_pool: Failed to register deletion IRQ\n" },
  };
  for (Case const &c : cases)
    {
      // Each row starts with no recorded calls and fresh handlers, then builds its own pool, so
      // that no slot or registration is left from the row before.
      k.reset();
      SetUp();
      // A set bit means taken. With a single slot, the value 1 leaves the allocator nothing to
      // give.
      std::uint32_t b[1] = { c.no_slot ? 1u : 0u };
      Vorq::Util::Cap_alloc one(b, 1, Bias);
      Object_pool p(&one, Q7::Cap(Thread_slot << 12));
      factory_answer = c.factory_fails ? -12 : 0;
      // The row with bit 11 has label 0, so a test of the label alone would take it for success.
      // The expected text shows that the bit also counts as a failed binding.
      k.objects[Bias] = [&c](Fake::Call const &, q7_utcb *) {
        // 32 items set bit 11 of the tag.
        return Fake::Reply{ c.bind_fails ? q7_msgtag(-22, 0, 0, 0)
                                         : q7_msgtag(0, 0, c.bind_flag ? 32 : 0, 0) };
      };
      k.objects[Thread_slot] = [&c](Fake::Call const &, q7_utcb *) {
        return Fake::Reply{ q7_msgtag(c.register_fails ? -22 : 0, 0, 0, 0) };
      };
      EXPECT_STREQ(p.make_deletion_irq(u), c.text) << c.what;
    }
}

}
