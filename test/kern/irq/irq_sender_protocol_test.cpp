// The requests an IRQ sender answers, decoded without any thread bound:
// which label and opcode reach which operation, and the errors of the
// rest. Trigger and unmask never reply; bind and detach need the right.

#include "../ipc/ipc_fixture.h"

#include "irq_test_support.h"
#include "kern/irq_semaphore.h"
#include "kern/irq_sender.h"
#include "kern/kobject_type.h"
#include "kern/kobject_reply.h"
#include "q7/msgtag.h"

namespace {

using namespace Kobject_reply;

enum : Mword
{
  No_reply = No_reply_flag,
  Bind = 0x10,
  Detach = 1,
  Bind_vcpu = 2,
};

// The factory function returns the interface type, so the cast goes down in two steps through
// Kobject. A failed creation comes back as null for the caller to assert on.
Irq_sender *new_sender(Ram_quota *q)
{
  int err = 0;
  Kobject_iface *const o = create_irq_sender(q, nullptr, 0, nullptr, nullptr, &err, nullptr);
  return o ? static_cast<Irq_sender *>(static_cast<Kobject *>(o)) : nullptr;
}

// After the name come label, word count, opcode, rights and expected tag. Paired rows fix the
// order of the checks: a bind with rights 1 ends in No_right, and the same bind with rights 2 gets
// as far as the missing item and ends in Invalid. In 0x10004 the low 16 bits are 4, which unmasks.
Irq_request_case const decode_cases[] = {
  { "trigger without words", -1, 0, 0, 0, No_reply },
  { "trigger by opcode", -1, 1, 2, 0, No_reply },
  { "unmask", -1, 1, 4, 0, No_reply },
  { "only the low half of the opcode counts", -1, 1, 0x10004, 0, No_reply },
  { "unknown opcode of label -1", -1, 1, 3, 3, error(No_opcode) },
  { "control without words", -10, 0, 0, 3, error(Invalid) },
  { "bind without the right", -10, 2, Bind, 1, error(No_right) },
  { "bind without an item", -10, 2, Bind, 2, error(Invalid) },
  { "other control opcode", -10, 1, 0x11, 3, error(No_opcode) },
  { "sender opcode 0", -18, 1, 0, 3, error(No_opcode) },
  { "vCPU binding without an item", -18, 2, Bind_vcpu, 3, error(Invalid) },
  { "vCPU binding without the right", -18, 2, Bind_vcpu, 1, error(No_right) },
  { "detach without the right", -18, 1, Detach, 1, error(No_right) },
  { "detach of an unbound sender", -18, 1, Detach, 2, tag(-2, 0) },
  { "sender label without words", -18, 0, Detach, 3, error(Invalid) },
  { "label -19", -19, 1, 0, 3, error(No_protocol) },
  { "a task's label", -11, 1, 0, 3, error(No_protocol) },
};

// Objects live while a kernel thread runs, with interrupts masked.
class Irq_sender_decoding : public Ipc_fixture, public ::testing::WithParamInterface<Irq_request_case>
{
protected:
  static void SetUpTestSuite() { irq_slab_once(); }
  // The test framework builds a new fixture for each row, so the final zero check covers this
  // row's charges alone.
  Irq_quota quota;
};

TEST_P(Irq_sender_decoding, answers)
{
  Irq_request_case const &c = GetParam();
  Irq_sender *const s = new_sender(&quota);
  ASSERT_TRUE(s);
  Mword in[64] = { c.op, 0x55 };
  Mword out[128] = {};
  // The tag announces no items, which is why the bind rows that hold the right still end in
  // Invalid.
  Mword const t = q7_msgtag(c.label, c.words, 0, 0);
  EXPECT_EQ(s->kinvoke(nullptr, c.rights, t, in, out), c.expected);
  // This holds for the trigger rows as well: with no thread bound, a level sender keeps no trace
  // of a trigger, whereas an edge sender would stay pending.
  EXPECT_EQ(s->send_state(), 0u) << "an unbound level sender has nothing to deliver";
  EXPECT_TRUE(delete_object(s));
  EXPECT_EQ(quota.used(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Requests, Irq_sender_decoding, ::testing::ValuesIn(decode_cases),
                         [](auto const &i) {
                           std::string n = i.param.name;
                           // Test names may hold only letters, digits and underscores, and must be
                           // unique within the suite. "label -19" becomes "label__19", so two rows
                           // that differ only in punctuation would clash.
                           for (char &ch : n)
                             if (!isalnum(ch))
                               ch = '_';
                           return n;
                         });

struct Irq_sender_object : Ipc_fixture
{
  static void SetUpTestSuite() { irq_slab_once(); }
  Irq_quota quota;
};

TEST_F(Irq_sender_object, a_new_sender_is_level_triggered_masked_and_unbound)
{
  Irq_sender *const s = new_sender(&quota);
  ASSERT_TRUE(s);
  EXPECT_GT(quota.used(), 0u);
  // The trigger mode shows in which hit function is installed as the handler.
  EXPECT_EQ(s->handler, &Irq_sender::hit_level);
  EXPECT_EQ(s->chip, &default_irq_chip);
  EXPECT_FALSE(s->is_unmasked());
  EXPECT_EQ(s->thread(), nullptr);
  EXPECT_EQ(s->label(), Irq_sender::No_label);
  EXPECT_TRUE(delete_object(s));
  EXPECT_EQ(quota.used(), 0u);
}

TEST_F(Irq_sender_object, a_quota_too_small_creates_nothing)
{
  class Tiny final : public Ram_quota
  {
  public:
    // A limit of 8 is less than one sender is charged, so the creation has to fail.
    Tiny() : Ram_quota(nullptr, 8) {}
  } tiny;
  int err = 0;
  EXPECT_EQ(create_irq_sender(&tiny, nullptr, 0, nullptr, nullptr, &err, nullptr), nullptr);
  // The value was 0 before the call, so 12 can only come from the failed creation, which must also
  // leave no charge behind.
  EXPECT_EQ(err, 12);
  EXPECT_EQ(tiny.used(), 0u);
}

// A software trigger raised no interrupt at the controller: it may mask
// the pin but never end an interrupt there, which the controller would
// take for the end of whatever it is serving.
TEST_F(Irq_sender_object, a_software_trigger_ends_no_interrupt_at_the_controller)
{
  // Each string lists the chip calls in order, beginning with the unmask request. A hit then adds
  // "mask_and_ack", a software trigger only "mask", in both modes.
  struct Case { bool edge; bool software; char const *calls; } const cases[] = {
    { false, false, "unmask mask_and_ack " },
    { false, true, "unmask mask " },
    { true, false, "unmask mask_and_ack " },  // unbound: the pin rests
    { true, true, "unmask mask " },
  };
  for (Case const &c : cases)
    {
      Irq_sender *const s = new_sender(&quota);
      Recording_chip chip;
      chip.bind(s, c.edge);
      Mword in[2] = { 4 };
      Mword out[128];
      // A new sender starts masked, so without this request the closing check for a masked pin
      // would pass even if the trigger did nothing. The chip is bound first so that the unmask is
      // recorded too.
      s->kinvoke(nullptr, 0, q7_msgtag(-1, 1, 0, 0), in, out);  // unmask
      if (c.software)
        s->trigger();
      else
        s->hit();
      EXPECT_EQ(chip.calls, c.calls) << "edge " << c.edge << " software " << c.software;
      EXPECT_FALSE(s->is_unmasked());
      // The sender is deleted inside the loop, before the chip on the stack goes out of scope, so
      // it does not outlive the chip it is bound to.
      EXPECT_TRUE(delete_object(s));
    }
  EXPECT_EQ(quota.used(), 0u);
}

// What the interrupt-controller object's bind finds behind a capability:
// the common IRQ-object part of either kind, and each kind only as itself.
TEST_F(Irq_sender_object, a_capability_names_the_irq_object_of_either_kind)
{
  int err;
  Irq_sender *const s = new_sender(&quota);
  Irq_semaphore *const m = static_cast<Irq_semaphore *>(static_cast<Kobject *>(
      create_semaphore(&quota, nullptr, 0, nullptr, nullptr, &err, nullptr)));
  // Reduced to the interface type, the pointers no longer tell the kind, so each kobject_cast
  // below has to find it from the object itself.
  Kobject_iface *const cap_s = static_cast<Kobject *>(s);
  Kobject_iface *const cap_m = static_cast<Kobject *>(m);
  // The expected value is cast as well, because a base class part may lie at another address than
  // the whole object.
  EXPECT_EQ(kobject_cast<Irq_object>(cap_s), static_cast<Irq_object *>(s));
  EXPECT_EQ(kobject_cast<Irq_object>(cap_m), static_cast<Irq_object *>(m));
  EXPECT_EQ(kobject_cast<Irq_sender>(cap_s), s);
  // Asking for the wrong kind gives null, so a caller can try one kind and test the result.
  EXPECT_EQ(kobject_cast<Irq_sender>(cap_m), nullptr);
  EXPECT_EQ(kobject_cast<Irq_semaphore>(cap_s), nullptr);
  EXPECT_TRUE(static_cast<Irq_base *>(kobject_cast<Irq_object>(cap_m))->user_controlled());
  EXPECT_TRUE(delete_object(s));
  EXPECT_TRUE(delete_object(m));
  EXPECT_EQ(quota.used(), 0u);
}

}
