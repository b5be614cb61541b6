#pragma once
// The driver's well-formed requests: creating objects through a factory,
// mapping into a task, binding, starting and placing threads, deleting a
// range of its own capabilities with every copy, and the kernel's free
// memory as the test builds report it.

#include "stand_in_io.h"

namespace Stress {

enum : Mword
{
  Own_task = 1,
  Root_factory = 2,
  Own_thread = 3,
  Scheduler = 7,
};

enum : int
{
  Proto_gate = 0,
  Proto_task = -11,
  Proto_thread = -12,
  Proto_scheduler = -14,
  Proto_factory = -15,
};

// A create request of kind to factory with words w1 and w2 (n words in
// all) and, when item_slot is not 0, that capability as an item; the new
// object goes into slot. True when it was made.
bool create(Mword factory, Mword slot, int kind, Mword w1 = 0, Mword w2 = 0, unsigned n = 1,
            Mword item_slot = 0);

// Maps fpage of the own task into task at send base base; the result tag.
Mword map_into(Mword task, Mword base, Mword fpage);

// Binds thread to task with its UTCB at utcb, starts it at ip with sp
// and places it on the CPU cpu (the first unless named) at prio. True
// when all of it worked.
bool start_thread(Mword thread, Mword task, Mword utcb, Mword ip, Mword sp, Mword prio,
                  unsigned cpu = 0);

// How a start of a hostile thread ended while other hostile threads may
// run beside the driver: they hold every object of their round with the
// delete right and may have deleted the thread or its task before it.
enum class Start
{
  Started,
  Objects_gone,   // it failed, and the thread or the task is no longer there
  Failed,
};

// start_thread, where a failure counts as Objects_gone only when a
// thread started earlier may run now (racing) and the thread's or the
// task's slot is empty afterwards.
Start start_beside_hostiles(bool racing, Mword thread, Mword task, Mword utcb, Mword ip, Mword sp,
                            Mword prio, unsigned cpu);

// Waits ms milliseconds (at most 1023) in a receive nobody can answer.
void sleep_ms(Mword ms);

// Gives thread a new priority on the CPU cpu (the first unless named),
// moving it there; the result tag.
Mword set_prio(Mword thread, Mword prio, unsigned cpu = 0);
// How many CPUs the scheduler object counts online.
unsigned online_cpus();

// Removes the 2^order own capabilities from slot on, and with each one
// every capability of its object in every task.
Mword delete_all(Mword slot, Mword order);

// Bytes of kernel memory free once the slab caches gave back their
// empty slabs.
Mword kernel_memory_free();

// The threads whose kill has begun and which are not yet reaped.
Mword dying_threads();

// The virtual counter: 62.5 MHz on the board.
unsigned long long counter();

}
