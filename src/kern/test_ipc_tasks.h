#pragma once
// What the IPC board tests share: user tasks whose code page holds the
// test programs and whose data page the programs write their results to,
// threads started at one of the programs, capabilities for them, and a
// kernel-mode thread that deletes a task as the deletion of its last
// capability would.

#include "kern/cpu_local.h"
#include "kern/cpu_lock.h"
#include "kern/ram_quota.h"
#include "kern/arm/sysreg.h"
#include "types/static_object.h"
#include "types/types.h"

class Kobject_iface;
class Task;
class Thread;

namespace Test_ipc {

enum : Address
{
  Code = 0x00100000,
  Data = 0x00200000,
  Utcbs = 0x00300000,
  Page = 0x1000,
};

class Test_quota final : public Ram_quota
{
public:
  Test_quota() : Ram_quota(nullptr, 1 << 20) {}
};

// What the tests' tasks, threads and objects are charged to.
extern Static_object<Test_quota> quota;

struct Test_task
{
  Task *task;
  Mword *data;     // the data page, as the kernel sees it
  unsigned threads;
};

void *zeroed_page();
// A fresh quota and a code page with the user programs.
void *program_page();
// A task with code mapped at Code, a fresh data page at Data and a page of
// UTCBs at Utcbs.
Test_task make_task(void const *code);
// A thread of tt at prio, not started yet; word0 is its UTCB's first word.
Thread *make_thread(Test_task *tt, unsigned prio, Mword word0 = 0);
// Starts t at entry (a program's symbol) with its UTCB address in sp.
Thread *run_at(Thread *t, char const *entry);
Thread *start(Test_task *tt, unsigned prio, char const *entry);
// A capability to the object to in slot of tt.
void give_cap(Test_task *tt, Mword slot, Kobject_iface *to);
// Lets the user threads run, with interrupts for the ticks their sleeps
// need (the idle loop calls in with interrupts disabled), until the word
// done of their data page is set.
void run_until(Mword volatile const *done);

// Blocks the running kernel-mode thread until it is made ready again.
void block_self();

// Moves t to cpu, keeping its priority, as the scheduler object would.
void migrate_to(Thread *t, Cpu_number cpu);
// Moves t to cpu and waits until it blocked there.
void move_to(Thread *t, Cpu_number cpu);

// Waits, with interrupts on for the other CPU's requests and the ticks,
// until done() holds.
template<typename Pred>
void wait_until(Pred done)
{
  Cpu_lock::Status const irqs = cpu_lock.test_and_set();
  cpu_lock.clear();
  while (!done())
    Sysreg::yield();
  cpu_lock.lock();
  cpu_lock.set(irqs);
}

// A kernel-mode thread that deletes a task whenever it is woken; the grace
// period the deletion waits for needs a thread other than the idle one.
Thread *make_deleter();
// Deletes task with deleter and runs until it is gone and the quota's use
// is down to used_at_most, or 50 ticks passed: whether it was deleted.
bool delete_task(Thread *deleter, Task *task, Mword used_at_most);

}
