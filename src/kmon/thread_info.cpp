/*
 * Fills a Kmon_thread_info from a live thread, so that thread_line can format it without touching
 * kernel objects. kmon_thread_info clears the snapshot, copies the plain values and leaves the
 * receive side to wait_for. Pointers to tasks and partners go through kobj_at before a debug id is
 * read, and wait_id and send_id stay 0 when no object is found.
 */
#include "kmon/thread_info.h"

#include "kern/irq_object.h"
#include "kern/kernel_clock.h"
#include "kern/sched_context.h"
#include "kern/task.h"
#include "kern/thread.h"
#include "kern/timeout.h"
#include "kmon/kobject_describe.h"
#include "kmon/kobject_names.h"

namespace {

// How the kernel marks a thread that waits on a semaphore: partner 5.
Sender *const Semaphore_wait = reinterpret_cast<Sender *>(5);

// The semaphore whose waiters' list holds t.
Kobject *semaphore_of(Thread *t)
{
  Prio_list *const q = static_cast<Sender *>(t)->wait_queue();
  return q ? kobj_at(q) : nullptr;
}

// Needs a cleared snapshot, since the Open and Unregistered paths leave wait_id as it is. The
// partner is recorded whatever the thread's state; wait_column reads it only for a receive wait.
void wait_for(Thread *t, Kmon_thread_info *i)
{
  Sender *const p = t->ipc_partner();
  i->wait_ptr = p;
  if (!p)
    {
      i->wait = Kmon_thread_info::Open;
      return;
    }
  // The marker 5 is no object's address, so it has to be sorted out before kobj_at looks the
  // pointer up.
  if (p == Semaphore_wait)
    {
      Kobject *const s = semaphore_of(t);
      i->wait = s ? Kmon_thread_info::Semaphore : Kmon_thread_info::No_semaphore;
      i->wait_id = s ? s->debug_id : 0;
      return;
    }
  Kobject *const o = kobj_at(p);
  if (!o)
    {
      i->wait = Kmon_thread_info::Unregistered;
      return;
    }
  i->wait_id = o->debug_id;
  Kobject_type_desc const *const type = o->dynamic_type().desc;
  Unsigned32 offset;
  if (type == &Thread::type_desc)
    i->wait = Kmon_thread_info::Thread;
  else if (kobject_cast(type, &Irq_object::type_desc, 0, &offset))
    i->wait = Kmon_thread_info::Irq;
  else
    i->wait = Kmon_thread_info::Other;
}

}

void kmon_thread_info(Thread *t, Kmon_thread_info *i)
{
  *i = {};
  i->id = t->debug_id;
  i->home_cpu = t->home_cpu();
  i->cpu = t->cpu();
  i->name = Kmon_kobject_names::name_of(t);
  i->prio = t->sched() ? t->sched()->prio() : 0;
  Kobject *const task = t->task() ? kobj_at(t->task()) : nullptr;
  i->task_id = task ? Signed32(task->debug_id) : -1;
  i->state = t->state();
  wait_for(t, i);
  if (Prio_list *const q = static_cast<Sender *>(t)->wait_queue())
    if (Kobject *const r = kobj_at(q))
      i->send_id = r->debug_id;
  if (Timeout const *const to = t->timeout(); to && to->is_set())
    {
      i->timeout_queued = true;
      // Negative once the expiry has passed: expiry 1000 at clock 1500 gives -500, which
      // timeout_column shows as "over".
      i->timeout_us = Signed64(to->expiry() - kernel_clock_us());
    }
  i->add_state = t->remote_state_add();
  i->del_state = t->remote_state_del();
}
