// The thread protocol's decoding through thread capabilities: opcodes that
// do not exist, short messages, missing rights, and Control's bind, which
// takes only a task capability with right 1 and a UTCB inside the task's
// kernel-user memory, and leaves the thread as it was when it refuses.

#include "task_fixture.h"

#include "kern/kernel_task.h"
#include "kern/thread.h"

namespace Task_test {
namespace {

enum : Mword
{
  Thread_slot = 10,
  Task_slot = 11,
  Weak_thread = 12,
  Weak_task = 13,
  Utcb_area = 0x400000,
  Ctl_pager = 0x10000,
  Ctl_bind = 0x200000,
  Ctl_exc = 0x1000000,
};

struct Thread_object : Fixture
{
  Thread *thread = nullptr;

  void SetUp() override
  {
    Fixture::SetUp();
    ASSERT_EQ(create(Thread_slot, -12), tag(0, 0, 1));
    ASSERT_EQ(create(Task_slot, -11, { 0, mem_fpage(Utcb_area, 13) }), tag(0, 1, 1));
    thread = kobject_cast<Thread>(cap(me, Thread_slot));
    ASSERT_TRUE(thread);
    copy_cap(Thread_slot, Weak_thread, 0x1);
    copy_cap(Task_slot, Weak_task, 0x1);
  }

  // Control with flags, pager and handler selectors, and a bind item for
  // task_slot with the UTCB at utcb_at.
  Mword control(Mword slot, Mword flags, Mword pager, Mword exc, Mword task_slot,
                Address utcb_at, Mword flags_sel = 3)
  {
    Mword const words[6] = { flags, pager, exc, 0, 0, utcb_at };
    for (unsigned i = 0; i < 6; ++i)
      utcb[i] = words[i];
    utcb[6] = 1;
    utcb[7] = obj_fpage(task_slot);
    return invoke(slot, tag(-12, 6, 1), flags_sel);
  }
};

TEST_F(Thread_object, opcodes_that_do_not_exist_and_short_messages)
{
  for (Mword op : { 9u, 10u, 15u, 17u, 0x20u, 0xffffu })
    {
      utcb[0] = op;
      EXPECT_EQ(invoke(Thread_slot, tag(-12, 1)), tag(-38, 0)) << op;
    }
  EXPECT_EQ(invoke(Thread_slot, tag(-12, 0)), tag(-1001, 0));
  utcb[0] = 16;
  EXPECT_EQ(invoke(Thread_slot, tag(-12, 1)), tag(-22, 0));
  utcb[0] = 0;
  EXPECT_EQ(invoke(Thread_slot, tag(-12, 5)), tag(-22, 0));
}

TEST_F(Thread_object, control_sets_what_its_flags_name_and_answers_the_old_values)
{
  EXPECT_EQ(control(Thread_slot, Ctl_pager | Ctl_exc, 0x5000, 0x6000, Task_slot, 0), tag(0, 3));
  EXPECT_EQ(utcb[1], Mword(Thread::No_cap << 12));
  EXPECT_EQ(utcb[2], Mword(Thread::No_cap << 12));
  EXPECT_EQ(control(Thread_slot, Ctl_pager, 0x7000, 0x8000, Task_slot, 0), tag(0, 3));
  EXPECT_EQ(utcb[1], 0x5000u);
  EXPECT_EQ(utcb[2], 0x6000u);
  EXPECT_EQ(thread->pager(), 7u);
  EXPECT_EQ(thread->exc_handler(), 6u);
}

TEST_F(Thread_object, control_refusals_leave_the_thread_alone)
{
  struct Case
  {
    char const *what;
    Mword slot, task_slot;
    Address utcb_at;
    Mword reply;
  };
  Case const cases[] = {
    { "thread capability without right 1", Weak_thread, Task_slot, Utcb_area, tag(-1, 0) },
    { "task capability without right 1", Thread_slot, Weak_task, Utcb_area, tag(-1, 0) },
    { "a UTCB outside kernel-user memory", Thread_slot, Task_slot, 0x500000, tag(-22, 0) },
    { "a UTCB running past the area", Thread_slot, Task_slot, Utcb_area + 0x1f00, tag(-22, 0) },
    { "an item naming no task", Thread_slot, Factory_slot, Utcb_area, tag(-22, 0) },
    { "an item naming an empty slot", Thread_slot, 0x99, Utcb_area, tag(-22, 0) },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(control(c.slot, Ctl_bind | Ctl_pager, 0x5000, 0, c.task_slot, c.utcb_at), c.reply);
      EXPECT_EQ(thread->task(), kernel_task());
      EXPECT_EQ(thread->pager(), Mword(Thread::No_cap));
    }

  // Without the receive bit no reply is stored, but nothing happens either.
  Mword const request = tag(-12, 6, 1);
  EXPECT_EQ(control(Weak_thread, Ctl_pager, 0x5000, 0, Task_slot, 0, 1), request);
  EXPECT_EQ(thread->pager(), Mword(Thread::No_cap));
}

TEST_F(Thread_object, control_binds_to_a_utcb_in_the_tasks_area)
{
  Task *const task = kobject_cast<Task>(cap(me, Task_slot));
  Mword const refs = task->ref_count();
  EXPECT_EQ(control(Thread_slot, Ctl_bind, 0, 0, Task_slot, Utcb_area + 0x200), tag(0, 3));
  EXPECT_EQ(thread->task(), task);
  EXPECT_EQ(thread->utcb_user(), Utcb_area + 0x200);
  EXPECT_EQ(task->ref_count(), refs + 1);
  // A second bind is refused.
  EXPECT_EQ(control(Thread_slot, Ctl_bind, 0, 0, Task_slot, Utcb_area), tag(-22, 0));
  EXPECT_EQ(thread->utcb_user(), Utcb_area + 0x200);
}

}
}
