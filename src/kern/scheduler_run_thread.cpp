// Run_thread: a thread named by a capability item gets new scheduling
// parameters on a CPU of the request's set.

#include "kern/scheduler.h"

#include "kern/assert.h"
#include "kern/cap_item.h"
#include "kern/kobject_reply.h"
#include "kern/migration.h"
#include "kern/task.h"
#include "kern/thread.h"

namespace {

using namespace Kobject_reply;

enum : Mword
{
  Min_words = 5,
  // Rights bit 1 of the thread capability: changing the thread, as every
  // other operation that changes a thread asks for.
  Right_thread_control = 2,
};

}

Mword Scheduler::run_thread(Mword tag, Mword *utcb)
{
  if (words(tag) < Min_words || !items(tag))
    return error(Invalid);
  Thread *thread;
  Unsigned8 rights;
  if (Mword const r = Cap_item::lookup<Thread>(current_task(), tag, utcb, &thread, &rights))
    return r;
  if (!(rights & Right_thread_control))
    return error(No_right);

  Migration m;
  if (Mword const r = sched_params(tag, utcb, m.params))
    return r;
  // The caller runs on its home CPU: its CPU field names this CPU.
  m.cpu = target_cpu(Sched_cpu_set::of(utcb[1], utcb[2]), thread->home_cpu(), current()->cpu());
  if (m.cpu == Cpu_invalid)
    return error(Invalid);
  assert_text(!(reinterpret_cast<Mword>(&m) & 0x3), "!(migration_addr & 0x3)");
  thread->migrate(&m);
  return 0;
}
