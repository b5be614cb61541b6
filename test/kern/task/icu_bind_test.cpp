// Binding IRQ objects through the interrupt-controller objects, with the
// capabilities a calling task holds: the GIC-like controller over a pin
// chip, and the one-pin controller of the kernel log and the scheduler.
// A refused request changes nothing, unbind touches only the object it
// names, and the kernel's own interrupts stay where they are.

#include "task_fixture.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kern/icu.h"
#include "kern/irq_chip.h"
#include "kern/irq_mgr.h"
#include "kern/irq_semaphore.h"
#include "kern/irq_sender.h"
#include "kern/kobject_reply.h"
#include "kern/one_pin_icu.h"

namespace {

using namespace Task_test;

enum : Mword
{
  Control = 3,          // the controller capability's rights
  Ask_only = 1,
  Nr_pins = 64,
  Kernel_pin = 26,      // like the tick
  User_pin = 40,
  Other_pin = 41,
  Sender_slot = 10,
  Second_slot = 11,
  Weak_slot = 12,       // the sender without rights bit 0
  Semaphore_slot = 13,
  Empty_slot = 20,
  Bind = 0, Unbind = 1, Unmask = 4, Mask = 5,
  Not_existent_slot = 0x7fffffff,
  Send_overflow_err = 0x8000,
};

class Pin_chip final : public Irq_chip_pins
{
public:
  Pin_chip() { init_pins(pins, Nr_pins); }
  void mask(Mword pin) override { log += "mask " + std::to_string(pin) + " "; }
  void unmask(Mword pin) override { log += "unmask " + std::to_string(pin) + " "; }
  void ack(Mword) override {}
  void mask_and_ack(Mword) override {}
  int set_mode(Mword, Mword) override { return 0; }
  bool is_edge_triggered(Mword pin) const override { return pin == Other_pin; }
  bool set_cpu(Mword pin, unsigned) override
  {
    log += "route " + std::to_string(pin) + " ";
    return true;
  }
  void unbind(Irq_base *irq) override
  {
    if (auto f = std::exchange(on_unbind, nullptr))
      f();
    mask(irq->pin);
    clear_pin(irq->pin);
    default_irq_chip.unbind(irq);
  }
  char const *chip_type() const override { return "pins"; }

  Mword pins[Nr_pins] = {};
  std::string log;
  // Runs once, inside the next unbind: another CPU's request in the window
  // between a bind's check of its new pin and its attach there.
  std::function<void()> on_unbind;
};

// A controller request naming the capability in slot, and its reply.
struct Icu_case
{
  char const *what;
  Mword gsi, slot;
  Unsigned8 rights;
  Mword reply;
};

// One of the kernel's own interrupts: no kernel object, not user-controlled.
class Kernel_irq final : public Irq_base
{
public:
  void switch_mode(bool) override {}
};

struct Icu_bind : Fixture
{
  void SetUp() override
  {
    Fixture::SetUp();
    Irq_mgr::mgr = &mgr;
    icu = new (icu_storage) Icu;
    chip.attach(&tick, Kernel_pin, false);
    ASSERT_EQ(create(Sender_slot, -18), tag(0, 0, 1));
    ASSERT_EQ(create(Second_slot, -18), tag(0, 0, 1));
    ASSERT_EQ(create(Semaphore_slot, -20), tag(0, 0, 1));
    copy_cap(Sender_slot, Weak_slot, 0x2);
    sender = kobject_cast<Irq_sender>(cap(me, Sender_slot));
    second = kobject_cast<Irq_sender>(cap(me, Second_slot));
    ASSERT_TRUE(sender && second);
  }

  void TearDown() override
  {
    icu->~Icu();
    Irq_mgr::mgr = nullptr;
    Fixture::TearDown();
  }

  // A controller request naming the capability in slot.
  Mword icu_call(Mword op, Mword gsi, Mword slot, Unsigned8 rights = Control)
  {
    Mword const t = message(-1, { op, gsi }, { 8, obj_fpage(slot) });
    return icu->kinvoke(me, rights, t, utcb, out);
  }

  Mword one_pin_call(Mword op, Mword pin, Mword slot)
  {
    Mword const t = message(-1, { op, pin }, { 8, obj_fpage(slot) });
    return one_pin.invoke(me, t, utcb, out);
  }

  static bool on_pin(Irq_base const *irq, Irq_chip const *c, Mword pin)
  {
    return irq->chip == c && irq->pin == pin;
  }

  Pin_chip chip;
  Irq_mgr_single_chip mgr{ &chip };
  Kernel_irq tick;
  alignas(Icu) unsigned char icu_storage[sizeof(Icu)];
  Icu *icu = nullptr;
  One_pin_icu one_pin;
  Irq_sender *sender = nullptr;
  Irq_sender *second = nullptr;
  Mword out[Mr_words] = {};
};

TEST_F(Icu_bind, refused_binds_leave_the_object_unbound_and_the_pins_alone)
{
  Icu_case const cases[] = {
    { "the kernel's tick pin", Kernel_pin, Sender_slot, Control, tag(-22, 0) },
    { "past the pins", Nr_pins, Sender_slot, Control, tag(-22, 0) },
    { "a controller capability that may only ask", User_pin, Sender_slot, Ask_only, tag(-1, 0) },
    { "an IRQ capability without rights bit 0", User_pin, Weak_slot, Control, tag(-1, 0) },
    { "an object that is no IRQ object", User_pin, Factory_slot, Control, tag(-22, 0) },
    { "an empty slot", User_pin, Empty_slot, Control, tag(-22, 0) },
    { "a slot beyond the table", User_pin, Not_existent_slot, Control, tag(-22, 0) },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(icu_call(Bind, c.gsi, c.slot, c.rights), c.reply);
      EXPECT_TRUE(on_pin(sender, &default_irq_chip, 0));
    }
  EXPECT_EQ(chip.irq(Kernel_pin), &tick);
  EXPECT_EQ(chip.log, "");

  Mword const t = message(-1, { Bind, User_pin }, { 8, mem_fpage(0x400000, 12) });
  EXPECT_EQ(icu->kinvoke(me, Control, t, utcb, out), Mword(Send_overflow_err));
  EXPECT_EQ(utcb[Error_word], 8u) << "send overflow";
}

TEST_F(Icu_bind, bind_attaches_masked_routes_the_pin_and_follows_its_trigger)
{
  EXPECT_EQ(icu_call(Bind, User_pin, Sender_slot), 0u);
  EXPECT_TRUE(on_pin(sender, &chip, User_pin));
  EXPECT_EQ(chip.irq(User_pin), sender);
  EXPECT_EQ(sender->handler, &Irq_sender::hit_level);
  EXPECT_EQ(chip.log, "mask 40 route 40 ");

  chip.log.clear();
  EXPECT_EQ(icu_call(Bind, User_pin, Sender_slot), 0u) << "bound there already";
  EXPECT_EQ(chip.log, "");

  // A move: the old pin is masked and free again.
  EXPECT_EQ(icu_call(Bind, Other_pin, Sender_slot), 0u);
  EXPECT_EQ(chip.log, "mask 40 mask 41 route 41 ");
  EXPECT_TRUE(chip.is_free(User_pin));
  EXPECT_EQ(sender->handler, &Irq_sender::hit_edge);

  // The semaphore is an IRQ object too.
  EXPECT_EQ(icu_call(Bind, User_pin, Semaphore_slot), 0u);
  EXPECT_EQ(chip.irq(User_pin), kobject_cast<Irq_semaphore>(cap(me, Semaphore_slot)));
}

TEST_F(Icu_bind, a_bind_to_a_taken_pin_keeps_the_previous_binding)
{
  ASSERT_EQ(icu_call(Bind, User_pin, Sender_slot), 0u);
  ASSERT_EQ(icu_call(Bind, Other_pin, Second_slot), 0u);
  chip.log.clear();
  EXPECT_EQ(icu_call(Bind, User_pin, Second_slot), tag(-22, 0));
  EXPECT_TRUE(on_pin(second, &chip, Other_pin));
  EXPECT_TRUE(on_pin(sender, &chip, User_pin));
  EXPECT_EQ(chip.log, "");
}

TEST_F(Icu_bind, unbind_takes_only_the_named_object_from_its_own_pin)
{
  ASSERT_EQ(icu_call(Bind, User_pin, Sender_slot), 0u);
  ASSERT_EQ(icu_call(Bind, Other_pin, Second_slot), 0u);
  Icu_case const refused[] = {
    { "the other object's pin", Other_pin, Sender_slot, Control, 0 },
    { "the kernel's tick pin", Kernel_pin, Sender_slot, Control, 0 },
    { "past the pins", 1000, Sender_slot, Control, 0 },
    { "a controller capability that may only ask", User_pin, Sender_slot, Ask_only, tag(-1, 0) },
    { "an IRQ capability without rights bit 0", User_pin, Weak_slot, Control, tag(-1, 0) },
    { "no IRQ object", User_pin, Factory_slot, Control, tag(-22, 0) },
  };
  for (auto const &c : refused)
    {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(icu_call(Unbind, c.gsi, c.slot, c.rights), c.reply);
      EXPECT_TRUE(on_pin(sender, &chip, User_pin));
      EXPECT_TRUE(on_pin(second, &chip, Other_pin));
      EXPECT_EQ(chip.irq(Kernel_pin), &tick);
    }
  EXPECT_EQ(icu_call(Unbind, User_pin, Sender_slot), 0u);
  EXPECT_TRUE(on_pin(sender, &default_irq_chip, 0));
  EXPECT_TRUE(chip.is_free(User_pin));
  EXPECT_TRUE(on_pin(second, &chip, Other_pin));
}

TEST_F(Icu_bind, a_bound_object_is_masked_and_unmasked_through_its_pin_and_leaves_it_when_deleted)
{
  ASSERT_EQ(icu_call(Bind, User_pin, Sender_slot), 0u);
  chip.log.clear();
  EXPECT_EQ(icu->kinvoke(me, Control, message(-1, { Unmask, User_pin }), utcb, out),
            Mword(Kobject_reply::No_reply_flag));
  EXPECT_TRUE(sender->is_unmasked());
  EXPECT_EQ(icu->kinvoke(me, Control, message(-1, { Mask, User_pin }), utcb, out),
            Mword(Kobject_reply::No_reply_flag));
  EXPECT_FALSE(sender->is_unmasked());
  EXPECT_EQ(chip.log, "unmask 40 mask 40 ");

  drop_cap(Sender_slot);
  drop_cap(Weak_slot);
  EXPECT_TRUE(chip.is_free(User_pin));
}

TEST_F(Icu_bind, the_one_pin_takes_one_object_and_a_refusal_changes_nothing)
{
  ASSERT_EQ(icu_call(Bind, User_pin, Second_slot), 0u);
  struct
  {
    char const *what;
    Mword pin, slot;
    Mword reply;
  } const refused[] = {
    { "pin 1", 1, Sender_slot, tag(-22, 0) },
    { "without rights bit 0", 0, Weak_slot, tag(-1, 0) },
    { "no IRQ object", 0, Factory_slot, tag(-22, 0) },
  };
  for (auto const &c : refused)
    {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(one_pin_call(Bind, c.pin, c.slot), c.reply);
      EXPECT_EQ(one_pin.bound_irq, nullptr);
      EXPECT_TRUE(on_pin(sender, &default_irq_chip, 0));
    }

  EXPECT_EQ(one_pin_call(Bind, 0, Sender_slot), 0u);
  EXPECT_EQ(one_pin.bound_irq, sender);
  EXPECT_TRUE(on_pin(sender, &one_pin, 0));
  EXPECT_EQ(sender->handler, &Irq_sender::hit_edge) << "key arrivals are edges";

  // A second object is refused and stays bound where it was.
  EXPECT_EQ(one_pin_call(Bind, 0, Second_slot), tag(-22, 0));
  EXPECT_TRUE(on_pin(second, &chip, User_pin));
  EXPECT_EQ(one_pin.bound_irq, sender);
}

TEST_F(Icu_bind, the_one_pin_unbinds_only_the_named_object_and_loses_it_to_a_move)
{
  ASSERT_EQ(one_pin_call(Bind, 0, Sender_slot), 0u);
  EXPECT_EQ(one_pin_call(Unbind, 0, Second_slot), 0u);
  EXPECT_EQ(one_pin_call(Unbind, 0, Weak_slot), tag(-1, 0));
  EXPECT_EQ(one_pin_call(Unbind, 1, Sender_slot), 0u);
  EXPECT_EQ(one_pin.bound_irq, sender);

  Mword const unmask = message(-1, { Unmask, 0 });
  EXPECT_EQ(one_pin.invoke(me, unmask, utcb, out), Mword(Kobject_reply::No_reply_flag));
  EXPECT_TRUE(sender->is_unmasked());
  EXPECT_EQ(one_pin.invoke(me, message(-1, { Mask, 0 }), utcb, out),
            Mword(Kobject_reply::No_reply_flag));
  EXPECT_FALSE(sender->is_unmasked());

  EXPECT_EQ(one_pin_call(Unbind, 0, Sender_slot), 0u);
  EXPECT_EQ(one_pin.bound_irq, nullptr);
  EXPECT_TRUE(on_pin(sender, &default_irq_chip, 0));

  // Bound elsewhere, or deleted, the object leaves the pin.
  ASSERT_EQ(one_pin_call(Bind, 0, Sender_slot), 0u);
  ASSERT_EQ(icu_call(Bind, User_pin, Sender_slot), 0u);
  EXPECT_EQ(one_pin.bound_irq, nullptr);
  ASSERT_EQ(one_pin_call(Bind, 0, Second_slot), 0u);
  drop_cap(Second_slot);
  EXPECT_EQ(one_pin.bound_irq, nullptr);
}

// A bind of another CPU for the same pin, while a bind moves its object
// away from its old pin: the pin is the mover's, and the other bind is
// refused with its object where it was.
TEST_F(Icu_bind, a_bind_racing_a_move_to_the_same_pin_leaves_the_mover_bound)
{
  ASSERT_EQ(icu_call(Bind, Other_pin, Sender_slot), 0u);
  Mword other = 0;
  chip.on_unbind = [&] { other = icu_call(Bind, User_pin, Second_slot); };
  EXPECT_EQ(icu_call(Bind, User_pin, Sender_slot), 0u);
  EXPECT_EQ(other, tag(-22, 0));
  EXPECT_TRUE(on_pin(sender, &chip, User_pin));
  EXPECT_TRUE(on_pin(second, &default_irq_chip, 0));
  EXPECT_TRUE(chip.is_free(Other_pin));

  chip.on_unbind = [&] { other = one_pin_call(Bind, 0, Second_slot); };
  EXPECT_EQ(one_pin_call(Bind, 0, Sender_slot), 0u);
  EXPECT_EQ(other, tag(-22, 0));
  EXPECT_EQ(one_pin.bound_irq, sender);
  EXPECT_TRUE(on_pin(sender, &one_pin, 0));
  EXPECT_TRUE(on_pin(second, &default_irq_chip, 0));

  // Once the object has left the pin, the pin is free for another.
  ASSERT_EQ(one_pin_call(Unbind, 0, Sender_slot), 0u);
  EXPECT_EQ(one_pin_call(Bind, 0, Second_slot), 0u);
  EXPECT_EQ(one_pin.bound_irq, second);
}

}
