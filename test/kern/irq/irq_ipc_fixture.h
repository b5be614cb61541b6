#pragma once
// Simulated threads with an IRQ sender made through the factory's creation
// function: binding it, receiving from it, and its deletion at the end,
// after which the quota must hold no charge.

#include "../ipc/ipc_fixture.h"

#include "irq_test_support.h"
#include "kern/irq_sender.h"
#include "q7/msgtag.h"

struct Irq_ipc_fixture : Ipc_fixture
{
  enum : Mword
  {
    Never = 0,
    Label = 0x1230,
    Other_label = 0x4560,
    Err = Q7_MSGTAG_ERROR,
  };

  static void SetUpTestSuite() { irq_slab_once(); }

  void SetUp() override
  {
    Ipc_fixture::SetUp();
    s = new_sender();
  }

  void TearDown() override
  {
    if (s)
      {
        EXPECT_TRUE(delete_object(s));
      }
    EXPECT_EQ(quota.used(), 0u);
    Ipc_fixture::TearDown();
  }

  Irq_sender *new_sender()
  {
    int err;
    return static_cast<Irq_sender *>(static_cast<Kobject *>(
        create_irq_sender(&quota, nullptr, 0, nullptr, nullptr, &err, nullptr)));
  }

  // Binds t to irq (the fixture's sender by default): the reply tag, the
  // IPC error word in bind_error.
  Mword bind(Thread *t, Mword label, Irq_sender *irq = nullptr)
  {
    Mword out[128] = {};
    Mword const r = (irq ? irq : s)->bind(t, label, out);
    bind_error = out[0x1ec / 4];
    return r;
  }

  // t receives from the IRQ alone (closed) or from anyone (open).
  void receive(Thread *t, bool closed, Ipc_result *r)
  {
    ipc(t, 0, 0, nullptr, true, closed ? static_cast<Sender *>(s) : nullptr, Never, 3, r);
  }

  bool queued_at(Thread *t) { return s->queued_in(t->sender_list()); }

  Irq_quota quota;
  Irq_sender *s = nullptr;
  Mword bind_error = 0;
};
