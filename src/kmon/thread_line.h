#pragma once
// One thread's line in the thread lists: id, CPUs, name, priority, task,
// what it waits for, its timeout and its state names. The line is built
// from a snapshot of the thread, so that it can be formed (and tested)
// apart from the kernel's thread objects.

#include "types/types.h"

struct Strbuf;

struct Kmon_thread_info
{
  // What the wait column shows of a receiving thread.
  enum Wait : unsigned
  {
    Open,           // from anyone
    Semaphore,      // on a semaphore: wait_id is it, when found
    No_semaphore,   // on a semaphore that was not found
    Unregistered,   // a partner that is no registered object: wait_ptr
    Thread,         // wait_id is the thread
    Irq,            // wait_id is the IRQ object
    Other,          // wait_id is another object
  };

  Mword id;
  unsigned home_cpu;
  unsigned cpu;
  char const *name;     // 16 bytes, or null
  unsigned prio;
  Signed32 task_id;     // -1: the task is not registered
  Mword state;
  Wait wait;
  Mword wait_id;
  void const *wait_ptr;
  Mword send_id;        // of the partner a sending thread waits for
  bool timeout_queued;
  Signed64 timeout_us;  // left until it expires
  Mword add_state;      // state changes pending for the thread
  Mword del_state;
};

// Appends t's line: the state names cut to state_width columns, the
// line ended for the interactive view ("\e[K\n") or, with full, for the
// text dump.
void thread_line(Strbuf *b, Kmon_thread_info const &t, unsigned state_width, bool full);

// The names of the state bits in bits, joined by ",", cut to width
// columns with ",..." at the end when they do not fit.
void thread_state_names(Strbuf *b, Mword bits, unsigned width);
