// A thread's deletion IRQ: bound through the thread protocol to the
// thread's slot, raised when a gate bound to the thread goes, and let go
// when the thread is killed.

#include "../irq/irq_ipc_fixture.h"
#include "kern/ipc_gate.h"
#include "kern/irq_slot_chip.h"
#include "kern/map_util-obj.h"
#include "kern/reap_list.h"
#include "kern/switch_lock_help.h"
#include "q7/msgtag.h"

namespace {

enum : Mword
{
  Irq_slot = 5,
  Thread_slot = 6,
  Op_register_del_irq = 5,
  Obj_fpage_all = 0x3f,
};

struct Delete_irq : Irq_ipc_fixture
{
  static void SetUpTestSuite()
  {
    Irq_ipc_fixture::SetUpTestSuite();
    static bool booted;
    if (!booted)
      {
        Ipc_gate::init_slab();
        init_page_info();
      }
    booted = true;
  }

  // Register_del_irq on t with the capability in slot of task 0 as its
  // item (none with slot 0): the reply tag.
  Mword register_del_irq(Thread *t, Mword slot)
  {
    Mword utcb[Thread::Utcb_size / sizeof(Mword)] = { Op_register_del_irq, 1, (slot << 12) | Obj_fpage_all };
    Mword out[4] = {};
    Mword const tag = q7_msgtag(-12, 1, slot ? 1 : 0, 0);
    return t->invoke_protocol(tasks[0], 3, tag, utcb, out);
  }

  void give(Kobject_iface *o, Mword slot)
  {
    Reap_list reap;
    ASSERT_TRUE(map_obj_initially(o, tasks[0]->obj_space(), slot, &reap));
  }
};

TEST_F(Delete_irq, register_del_irq_binds_an_irq_object_to_the_empty_slot)
{
  Thread *const t = spawn(3, nullptr);
  Thread *const other = spawn(3, nullptr);
  give(s, Irq_slot);
  give(other, Thread_slot);
  struct Case { char const *name; Mword slot; Mword reply; } const cases[] = {
    { "no item", 0, Mword(-22) << 16 },
    { "a thread, no IRQ object", Thread_slot, Mword(-22) << 16 },
    { "the IRQ object", Irq_slot, 0 },
    { "the slot is taken", Irq_slot, Mword(-16) << 16 },
  };
  for (Case const &c : cases)
    EXPECT_EQ(register_del_irq(t, c.slot), c.reply) << c.name;
  EXPECT_EQ(s->chip, &irq_slot_chip);
  t->detach_delete_irq();
  EXPECT_EQ(s->chip, &default_irq_chip);
  EXPECT_EQ(register_del_irq(t, Irq_slot), 0u) << "an empty slot binds again";
  t->detach_delete_irq();
}

// The server's thread holds the deletion IRQ, which another thread
// receives: the gate's deletion raises it, the kill of the server's
// thread lets it go.
TEST_F(Delete_irq, a_gate_that_goes_raises_its_threads_deletion_irq)
{
  Ipc_result r;
  int got = 0;
  Thread *const watcher = spawn(3, [&](Thread *w) {
    for (;;)
      {
        receive(w, true, &r);
        ++got;
      }
  });
  Thread *const server = spawn(3, [&](Thread *t) { wait(t, Never, &r); });
  run();
  ASSERT_EQ(bind(watcher, Label), 0u);
  ASSERT_TRUE(server->register_delete_irq(s));
  Ipc_gate *const g = Ipc_gate::create(&quota, server, 0x40);
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(delete_object(static_cast<Kobject *>(g)));
  run();
  EXPECT_EQ(got, 1);
  EXPECT_EQ(r.label, Label);

  server->kill();
  run();
  server->release_at_kill();
  EXPECT_EQ(s->chip, &default_irq_chip);
  EXPECT_EQ(s->detach(), 0);
}

}
