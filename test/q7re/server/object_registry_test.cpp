/*
 * Checks how Object_registry connects server objects to kernel gates and takes them apart again.
 * Registration first has the Br_manager cover the object's buffer demand, then finds a gate by
 * name, takes a given one, or has the factory make a gate or an IRQ object in a fresh slot.
 * Unregistering detaches the object and sends its queued senders to the null handler. The fake
 * kernel records the calls, and the tests compare their tags, message words and buffer registers
 * with exact values.
 */
#include "cap_fixture.h"

#include "q7/protocols.h"
#include "q7/re/util/br_manager.h"
#include "q7/re/util/object_registry.h"

#include <cstring>

using Q7::Cap;
using Vorq::Env;
using Vorq::Util::Object_registry;

namespace {

// The demand is a plain member, so a test can change it before registering; the registry reads it
// through buffer_demand().
struct Served : Q7::Epiface
{
  q7_msgtag_t dispatch(q7_msgtag_t, q7_umword_t, q7_utcb *) override { return 0; }
  Q7::Type_info::Demand_t buffer_demand() const override { return demand; }
  Q7::Type_info::Demand_t demand{ 1 };
};

// Copies at most 16 characters and no terminator. The zeroed field ends shorter names, while a
// name of exactly 16 stays unterminated, as in a full table entry.
Env::Cap_entry entry(q7_umword_t cap, char const *name)
{
  Env::Cap_entry e{ cap, 0, {} };
  memcpy(e.name, name, strnlen(name, 16));
  return e;
}

class Registry : public Server_test
{
protected:
  void SetUp() override
  {
    Server_test::SetUp();
    caps[0] = entry(0x20000, "svr");
    caps[1] = entry(0x21000, "sixteen_chars_ab");
    caps[2] = entry(0xfffff800 | 0x20, "absent");
    caps[3] = entry(0x22000, "");
    caps[4] = Env::Cap_entry{ 0xfffff800, Env::Cap_entry::End, {} };
    env.main_thread = 0x3000;
    env.factory = 0x2000;
    env.caps = caps;
    // The fake kernel looks objects up by slot number, which is the capability shifted right by
    // 12: 0x20000 is object 0x20.
    for (unsigned gate : { 0x20, 0x21, 0x22 })
      k.objects[gate] = [](Fake::Call const &, q7_utcb *) { return Fake::Reply{}; };
    // Captures the fixture and not a reply, so a test can still set factory_reply after SetUp().
    k.objects[2] = [this](Fake::Call const &, q7_utcb *) { return factory_reply; };
    k.objects[3] = [](Fake::Call const &, q7_utcb *) { return Fake::Reply{}; };
  }

  Env::Cap_entry caps[5];
  Env env{};
  Vorq::Util::Br_manager br;
  Fake::Reply factory_reply;
  Served o;
};

}

TEST_F(Registry, by_name_binds_the_named_gate)
{
  Object_registry r(&env, &br);
  EXPECT_EQ(Cap(0x20000), r.register_object_by_name(&o, "svr"));
  EXPECT_EQ(&br, o.server_iface());
  EXPECT_EQ(0x20000u, o.cap_word());
  EXPECT_EQ(1u, br.count()) << "the object's demand";

  auto binds = k.calls_to(0x20);
  ASSERT_EQ(1u, binds.size());
  EXPECT_EQ(0x20003u, binds[0].sel);
  // The label is in the upper 16 bits, here -10. The low six bits count 2 words, and 0x40 adds one
  // item, which follows them in mr(2) and mr(3) and names the main thread's capability 0x3000.
  EXPECT_EQ(0xfff60042u, binds[0].tag);
  EXPECT_EQ(0x10u, binds[0].mr(0));
  EXPECT_EQ(o.label(), binds[0].mr(1));
  EXPECT_EQ(8u, binds[0].mr(2));
  EXPECT_EQ(0x3034u, binds[0].mr(3));
  // The bind offers no receive slot, although the manager already holds one for the object.
  EXPECT_EQ(0u, binds[0].utcb.br[0]);
  EXPECT_EQ(0u, binds[0].utcb.br[1]);
}

TEST_F(Registry, by_name_matching)
{
  struct Case
  {
    char const *name;
    // Not found is reported as 0xfffffffe, which is -2 as a capability word.
    q7_umword_t result;
  } const cases[] = {
    { "sixteen_chars_ab", 0x21000 },     // no terminator in the entry
    { "sixteen_chars_abc", 0xfffffffe }, // 17 characters never match
    { "sv", 0xfffffffe },                // a prefix is not a match
    { "absent", 0xfffff820 },            // an invalid entry comes back unchanged
    { "", 0x22000 },
    { "other", 0xfffffffe },
  };
  for (Case const &c : cases)
    {
      Object_registry r(&env, &br);
      Served s;
      EXPECT_EQ(Cap(c.result), r.register_object_by_name(&s, c.name)) << c.name;
    }
  // With no table at all, a lookup ends like one for an unknown name.
  env.caps = nullptr;
  Object_registry r(&env, &br);
  EXPECT_EQ(Cap(0xfffffffe), r.register_object_by_name(&o, "svr"));
}

TEST_F(Registry, on_gate_failures)
{
  Object_registry r(&env, &br);
  o.demand = { 56 };
  // Errors come back as invalid capabilities, which have bit 0x800 set. -34 has it anyway, but
  // -4000 below is 0xfffff060 and would pass for a valid capability; with the bit it becomes
  // 0xfffff860.
  EXPECT_EQ(Cap(q7_umword_t(-34) | 0x800), r.register_object_on_gate(&o, Cap(0x20000)));
  o.demand = { 1 };
  EXPECT_EQ(Cap(q7_umword_t(-22)), r.register_object_on_gate(&o, Cap(0xfffff800)));

  k.objects[0x20] = [](Fake::Call const &, q7_utcb *) { return Fake::Reply{ q7_msgtag(-4000, 0, 0, 0) }; };
  EXPECT_EQ(Cap(q7_umword_t(-4000) | 0x800), r.register_object_on_gate(&o, Cap(0x20000)));
  // A reply claiming 32 items would need 64 words, one more than the 63 a message holds.
  k.objects[0x20] = [](Fake::Call const &, q7_utcb *) { return Fake::Reply{ q7_msgtag(0, 0, 32, 0) }; };
  EXPECT_EQ(Cap(q7_umword_t(-1001)), r.register_object_on_gate(&o, Cap(0x20000)));
  EXPECT_EQ(Cap(q7_umword_t(-2004)), r.register_object_on_gate(&o, Cap(0x30000)));  // empty slot

  env.main_thread = 0xfffff800;
  Object_registry no_thread(&env, &br);
  EXPECT_EQ(Cap(q7_umword_t(-1003)), no_thread.register_object_on_gate(&o, Cap(0x20000)));
}

TEST_F(Registry, new_gate_from_the_factory)
{
  Object_registry r(&env, &br);
  // An empty demand takes no receive slots, so the new gate is sure to get slot(0).
  o.demand = {};
  Cap g = r.register_object_new_gate(&o);
  EXPECT_EQ(Cap(slot(0)), g);
  // cap_word() has 0x10 set beside the slot, which a gate registered by name lacks; obj_cap()
  // leaves it out.
  EXPECT_EQ(slot(0) | 0x10, o.cap_word());
  EXPECT_EQ(Cap(slot(0)), o.obj_cap());

  auto made = k.calls_to(2);
  ASSERT_EQ(1u, made.size());
  EXPECT_EQ(0xfff10043u, made[0].tag);
  EXPECT_EQ(0u, made[0].mr(0));
  EXPECT_EQ(0x40001u, made[0].mr(1));
  EXPECT_EQ(o.label(), made[0].mr(2));
  EXPECT_EQ(8u, made[0].mr(3));
  EXPECT_EQ(0x3037u, made[0].mr(4));
  EXPECT_EQ(0u, made[0].utcb.br[0]);
  // The factory's capability is received into the slot named here, so the slot must be allocated
  // before the call.
  EXPECT_EQ(slot(0) | 0xa, made[0].utcb.br[1]);

  // Without a main thread the gate is still requested, but with no thread item: the tag loses the
  // 0x40 and keeps its three words.
  env.main_thread = 0xfffff800;
  Object_registry unbound(&env, &br);
  Served s;
  unbound.register_object_new_gate(&s);
  EXPECT_EQ(0xfff10003u, k.calls_to(2).back().tag);
}

// The factory can refuse with an error label, or the IPC itself can fail: error 0x2 is reported as
// -2000 - 2 = -2002. Both cases expect slot(0), since the first round has given it back.
TEST_F(Registry, failed_gate_creation_gives_the_slot_back)
{
  struct Case
  {
    Fake::Reply reply;
    q7_umword_t result;
  } const cases[] = {
    { Fake::Reply{ q7_msgtag(-12, 0, 0, 0) }, q7_umword_t(-12) },
    { Fake::Reply{ 0, 0, 0x2 }, q7_umword_t(-2002) | 0x800 },
  };
  for (Case const &c : cases)
    {
      k.objects[1] = [](Fake::Call const &, q7_utcb *) { return Fake::Reply{}; };
      factory_reply = c.reply;
      Object_registry r(&env, &br);
      Served s;
      s.demand = {};
      EXPECT_EQ(Cap(c.result), r.register_object_new_gate(&s));
      EXPECT_EQ(0, counters[0]) << "slot freed";
      EXPECT_EQ(Cap(Q7_CAP_NONE), Cap(s.cap_word()));
      ASSERT_FALSE(unmapped().empty());
      EXPECT_EQ(slot(0) | 0x37, unmapped().back());
    }
}

TEST_F(Registry, new_gate_without_a_free_slot)
{
  // Uses up all 4096 slots. The registry then gives up before it calls the factory.
  for (int i = 0; i < 4096; ++i)
    alloc.alloc();
  Object_registry r(&env, &br);
  o.demand = {};
  EXPECT_EQ(Cap(0xfffff800), r.register_object_new_gate(&o));
  EXPECT_TRUE(k.calls().empty());
}

TEST_F(Registry, irq_object_created_and_bound)
{
  Object_registry r(&env, &br);
  o.demand = {};
  // The fake factory creates nothing, so the test places an object where the registry will look
  // for it: slot(0) is slot number 0x100.
  k.objects[0x100] = [](Fake::Call const &, q7_utcb *) { return Fake::Reply{}; };
  EXPECT_EQ(Cap(slot(0)), r.register_irq_object(&o));
  auto made = k.calls_to(2);
  ASSERT_EQ(1u, made.size());
  // Unlike a gate, the IRQ object is created without a thread item or label; both follow in a
  // separate bind call to the new object.
  EXPECT_EQ(0xfff10001u, made[0].tag);
  EXPECT_EQ(q7_umword_t(-18), made[0].mr(0));
  auto binds = k.calls_to(0x100);
  ASSERT_EQ(1u, binds.size());
  EXPECT_EQ(0xfff60042u, binds[0].tag);
  EXPECT_EQ(o.label(), binds[0].mr(1));
}

// A failed bind frees the slot; the object must not keep it as its gate.
TEST_F(Registry, irq_object_whose_bind_fails)
{
  Object_registry r(&env, &br);
  o.demand = {};
  k.objects[0x100] = [](Fake::Call const &, q7_utcb *) { return Fake::Reply{ q7_msgtag(-22, 0, 0, 0) }; };
  EXPECT_EQ(Cap(q7_umword_t(-22)), r.register_irq_object(&o));
  EXPECT_EQ(0, counters[0]);
  EXPECT_FALSE(Cap(o.cap_word()).is_valid());
  // The failed registration has already unmapped the slot, so this call must not add a second
  // unmap.
  r.unregister_object(&o, true);
  EXPECT_EQ(1u, unmapped().size()) << "nothing more to give up";
}

TEST_F(Registry, unregister_redirects_senders_to_the_null_handler)
{
  Object_registry r(&env, &br);
  r.register_object_by_name(&o, "svr");
  r.unregister_object(&o, true);
  EXPECT_EQ(nullptr, o.server_iface());
  EXPECT_EQ(0xfffff800u, o.cap_word());
  EXPECT_EQ(std::vector<q7_umword_t>{ 0x20037 }, unmapped());

  auto redirect = k.calls_to(3);
  ASSERT_EQ(1u, redirect.size());
  EXPECT_EQ(0xfff40005u, redirect[0].tag);
  EXPECT_EQ(6u, redirect[0].mr(0));
  // The mask leaves out the two low bits, where a sender's label carries its rights, so senders
  // with any rights match the object's label. Their label is then replaced by that of the null
  // handler.
  EXPECT_EQ(0xfffffffcu, redirect[0].mr(1));
  EXPECT_EQ(o.label(), redirect[0].mr(2));
  EXPECT_EQ(0xffffffffu, redirect[0].mr(3));
  EXPECT_EQ(r.null_handler()->label(), redirect[0].mr(4));

  r.unregister_object(&o, true);
  r.unregister_object(nullptr, true);
  EXPECT_EQ(1u, k.calls_to(3).size()) << "nothing for unregistered objects";
}

TEST_F(Registry, unregister_without_unmap_keeps_a_named_gate)
{
  Object_registry r(&env, &br);
  r.register_object_by_name(&o, "svr");
  // The registry did not make this gate, so without the unmap flag its capability stays in place.
  r.unregister_object(&o, false);
  EXPECT_TRUE(unmapped().empty());
}

// The registry's own slot is freed in any case, so its gate must go first:
// a freed slot that still holds a capability would be handed out again.
TEST_F(Registry, unregister_empties_a_slot_the_registry_made)
{
  Object_registry r(&env, &br);
  o.demand = {};
  r.register_object_new_gate(&o);
  r.unregister_object(&o, false);
  EXPECT_EQ(std::vector<q7_umword_t>{ slot(0) | 0x37 }, unmapped());
  EXPECT_EQ(0, counters[0]);
}

TEST_F(Registry, null_handler_answers)
{
  Object_registry r(&env, &br);
  q7_msgtag_t m = r.null_handler()->dispatch(q7_msgtag(0x4005, 1, 0, 0), 0, u);
  EXPECT_EQ(-39, q7_msgtag_label(m));
  u->mr[0] = 1;
  u->mr[1] = 0;
  m = r.null_handler()->dispatch(q7_msgtag(Q7_PROTO_META, 2, 0, 0), 0, u);
  EXPECT_EQ(q7_msgtag(0, 63, 0, 0), m);
  EXPECT_EQ(0u, u->mr[0]);
  EXPECT_EQ(244u, u->mr[1]);
  // The previous answer overwrote the message registers, so the whole request has to be written
  // again.
  u->mr[0] = 2;
  u->mr[1] = 0;
  EXPECT_EQ(0, q7_msgtag_label(r.null_handler()->dispatch(q7_msgtag(Q7_PROTO_META, 2, 0, 0), 0, u)));
}
