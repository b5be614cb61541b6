// Slots hold at most one IRQ object and an IRQ object sits in at most one
// slot; whatever moves the object away empties its slot.

#include "../ipc/ipc_fixture.h"

#include "irq_test_support.h"
#include "kern/irq_semaphore.h"
#include "kern/irq_slot_chip.h"

namespace {

struct Slot_chip : Ipc_fixture
{
  static void SetUpTestSuite() { irq_slab_once(); }

  Irq_semaphore *make()
  {
    int err;
    return static_cast<Irq_semaphore *>(static_cast<Kobject *>(
        create_semaphore(&quota, nullptr, 0, nullptr, nullptr, &err, nullptr)));
  }

  Irq_quota quota;
  Irq_base *slot[2] = {};
};

TEST_F(Slot_chip, attach_binds_to_an_empty_slot_only)
{
  Irq_semaphore *a = make(), *b = make();
  a->switch_mode(false);
  ASSERT_TRUE(Irq_slot_chip::attach(&slot[0], a));
  EXPECT_EQ(slot[0], a);
  EXPECT_EQ(a->chip, &irq_slot_chip);
  EXPECT_EQ(a->pin, reinterpret_cast<Mword>(&slot[0]));
  EXPECT_EQ(a->handler, &Irq_semaphore::hit_edge) << "objects in slots are edge-triggered";

  Recording_chip pins;
  pins.bind(b, false);
  EXPECT_FALSE(Irq_slot_chip::attach(&slot[0], b));
  EXPECT_EQ(slot[0], a);
  EXPECT_EQ(b->chip, &pins) << "a refused attach leaves the object where it was";

  // Moving a on empties its first slot; b leaves its pin for the slot.
  ASSERT_TRUE(Irq_slot_chip::attach(&slot[1], a));
  EXPECT_EQ(slot[0], nullptr);
  ASSERT_TRUE(Irq_slot_chip::attach(&slot[0], b));
  EXPECT_EQ(b->chip, &irq_slot_chip);

  Irq_slot_chip::detach(&slot[1]);
  EXPECT_EQ(slot[1], nullptr);
  EXPECT_EQ(a->chip, &default_irq_chip);
  EXPECT_EQ(a->pin, 0u);
  Irq_slot_chip::detach(&slot[1]);  // empty: nothing happens

  // A slot's raise reaches the object like an interrupt.
  slot[0]->hit();
  EXPECT_EQ(b->count(), 1);

  EXPECT_TRUE(delete_object(b));
  EXPECT_EQ(slot[0], nullptr) << "a destroyed object left its slot";
  EXPECT_TRUE(delete_object(a));
  EXPECT_EQ(quota.used(), 0u);
}

}
