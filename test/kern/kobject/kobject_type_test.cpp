// Casts through the type descriptors over a small hierarchy shaped like the
// kernel's: an interrupt object whose Kobject part lies behind its first
// fields, a sender class on top of it, a task, and a gate with a second
// interface behind its Kobject part.

#include <gtest/gtest.h>

#include "kern/kobject.h"

#include "test_kobjects.h"

namespace {

using Test_kobjects::Test_gate;
using Test_kobjects::Test_gate_ctl;
using Test_kobjects::Test_obj;

// The fields an interrupt object has before its Kobject part.
struct Irq_fields
{
  // Makes this base polymorphic, so it keeps the front of Irq_like and the Kobject part starts
  // behind it, not at offset 0.
  virtual ~Irq_fields() = default;
  Mword pin = 0;
  Mword flags = 0;
};

class Irq_like : public Irq_fields, public Kobject
{
public:
  // Pairs the descriptor with the start of the whole object. The two must belong together, since a
  // cast measures positions from this address.
  Kobject_dynamic_type dynamic_type() override { return { &type_desc, this }; }
  void invoke(Unsigned8, Unsigned8, Mword *, Mword *) override {}
  static Kobject_type_desc const type_desc;
};

class Irq_sender_like final : public Irq_like
{
public:
  // Overridden again, or a cast on a sender would start from the Irq_like descriptor and never
  // find the sender class.
  Kobject_dynamic_type dynamic_type() override { return { &type_desc, this }; }
  Mword queued = 0;
  static Kobject_type_desc const type_desc;
};

class Task_like final : public Kobject
{
public:
  Kobject_dynamic_type dynamic_type() override { return { &type_desc, this }; }
  void invoke(Unsigned8, Unsigned8, Mword *, Mword *) override {}
  static Kobject_type_desc const type_desc;
};

// Each entry names a base and its byte offset in the derived class. Irq_fields has no descriptor,
// so it shows up only as the distance to the Kobject part.
Kobject_type_desc::Base const irq_bases[] = { { &Kobject::type_desc, sizeof(Irq_fields) } };
Kobject_type_desc::Base const sender_bases[] = { { &Irq_like::type_desc, 0 } };
Kobject_type_desc::Base const task_bases[] = { { &Kobject::type_desc, 0 } };

Kobject_type_desc const Irq_like::type_desc = { irq_bases, 1, sizeof(Irq_like) };
Kobject_type_desc const Irq_sender_like::type_desc = { sender_bases, 1, sizeof(Irq_sender_like) };
Kobject_type_desc const Task_like::type_desc = { task_bases, 1, sizeof(Task_like) };

// Byte distance of a part from the start of its object; inner must not lie before outer, as the
// result is unsigned.
Unsigned32 position(void const *inner, void const *outer)
{
  return Unsigned32(static_cast<char const *>(inner) - static_cast<char const *>(outer));
}

struct Kobject_type_test : testing::Test
{
  Test_kobjects::Env env;
};

TEST_F(Kobject_type_test, KobjectFieldsLieInTheirOrder)
{
  Test_obj o;
  Kobject *const k = &o;
  // Offsets in bytes with 4-byte pointers: the vtable pointer fills 0 to 3 and the first field
  // follows at 4. Moving a field in Kobject breaks this table.
  struct { void const *field; Unsigned32 offset; } const cases[] = {
    { &k->mapping_root, 4 },
    { &k->cap_ref_count, 8 },
    { &k->mapping_lock, 12 },
    { static_cast<Kobject_dbg *>(k), 16 },
    { &k->debug_id, 32 },
    { &k->existence_lock, 36 },
    { &k->reap_next, 40 },
  };
  for (auto const &c : cases)
    EXPECT_EQ(position(c.field, k), c.offset);
  EXPECT_EQ(sizeof(Kobject), 44u);
}

TEST_F(Kobject_type_test, DescriptorOffsetsAreTheSubobjectPositions)
{
  Irq_sender_like s;
  // The sender holds Irq_like at offset 0, so the Kobject offset noted for Irq_like holds for the
  // sender too.
  EXPECT_EQ(position(static_cast<Kobject *>(&s), &s), irq_bases[0].offset);
  Test_gate g;
  EXPECT_EQ(position(g.control(), &g), Test_gate::type_desc.bases[1].offset);
}

TEST_F(Kobject_type_test, CastSearchesOnlyTheBasesHoldingThePosition)
{
  Unsigned32 const k_pos = irq_bases[0].offset;
  // pos is where the held pointer lies inside the from object. Each step into a base subtracts
  // that base's offset, so offset is the position within the part found. From the sender at k_pos,
  // Irq_like at 0 leaves k_pos, and Kobject inside it leaves k_pos - k_pos = 0.
  struct
  {
    char const *what;
    Kobject_type_desc const *from, *to;
    Unsigned32 pos;
    bool found;
    Unsigned32 offset;
  } const cases[] = {
    { "to itself at once", &Task_like::type_desc, &Task_like::type_desc, 12, true, 12 },
    { "sender to its first base at the Kobject", &Irq_sender_like::type_desc, &Irq_like::type_desc, k_pos, true, k_pos },
    { "sender down to Kobject", &Irq_sender_like::type_desc, &Kobject::type_desc, k_pos, true, 0 },
    { "sender down to Kobject's interface", &Irq_sender_like::type_desc, &Kobject_iface::type_desc, k_pos, true, 0 },
    { "Kobject's interface is one word", &Irq_sender_like::type_desc, &Kobject_iface::type_desc, k_pos + 4, false, 0 },
    { "Kobject is not entered before its position", &Irq_sender_like::type_desc, &Kobject::type_desc, 0, false, 0 },
    { "task is no interrupt object", &Task_like::type_desc, &Irq_like::type_desc, 0, false, 0 },
    { "gate's control part holds its own Kobject_iface",
      &Test_gate::type_desc, &Test_gate_ctl::type_desc, sizeof(Test_obj), true, 0 },
    { "gate's Kobject part is not the control part",
      &Test_gate::type_desc, &Test_gate_ctl::type_desc, 0, false, 0 },
  };
  for (auto const &c : cases)
    {
      // Looked at only after a successful cast; callers should not rely on its value after a
      // failed one.
      Unsigned32 offset = 0xdead;
      EXPECT_EQ(kobject_cast(c.from, c.to, c.pos, &offset), c.found) << c.what;
      if (c.found)
        {
          EXPECT_EQ(offset, c.offset) << c.what;
        }
    }
}

TEST_F(Kobject_type_test, TypedCastFindsTheObjectFromTheInterfaceACapabilityHolds)
{
  Irq_sender_like s;
  // Points into the middle of s, behind the interrupt fields, so the casts back to the sender have
  // to move the pointer.
  Kobject_iface *const held = static_cast<Kobject *>(&s);
  EXPECT_EQ(kobject_cast<Irq_sender_like>(held), &s);
  EXPECT_EQ(kobject_cast<Irq_like>(held), static_cast<Irq_like *>(&s));
  EXPECT_EQ(kobject_cast<Kobject>(held), static_cast<Kobject *>(&s));
  EXPECT_EQ(kobject_cast<Task_like>(held), nullptr);
  EXPECT_EQ(kobject_cast<Task_like>(nullptr), nullptr);

  Test_gate g;
  // The control part passes dynamic_type() on to the gate, so the search starts from the whole
  // gate although the pointer names its second base.
  EXPECT_EQ(kobject_cast<Test_gate>(g.control()), &g);
  EXPECT_EQ(kobject_cast<Test_gate_ctl>(g.control()), static_cast<Test_gate_ctl *>(&g));
  // A cast does not step sideways: the plain pointer lies in the Test_obj part, and the control
  // part does not cover that position. The next line checks the opposite direction.
  EXPECT_EQ(kobject_cast<Test_gate_ctl>(g.plain()), nullptr);
  EXPECT_EQ(kobject_cast<Kobject>(g.control()), nullptr);
}

}
