#pragma once
// The state of a debugger stop: one record per CPU and one for the whole
// machine. CPU 0 runs the command loop while the others wait.

#include "kmon/kmon_jmp.h"
#include "lib/libc_k/snprintf.h"
#include "types/types.h"

struct Trap_state;

struct Kmon_cpu
{
  enum : unsigned { Msg_size = 81 };

  Kmon_cpu() { reset_msg(); }
  void reset_msg()
  {
    msg = { msg_text, Msg_size };
    msg_text[0] = 0;
  }

  volatile Unsigned8 in_debugger = 0;
  volatile Mword call_arg = 0;
  void (*volatile call_fn)(Mword arg, unsigned *cpu) = nullptr;
  volatile Unsigned8 call_busy = 0;
  Trap_state *entry_frame = nullptr;
  Strbuf msg;
  char msg_text[Msg_size];
  Mword saved_psr = 0;
};

// A function run at every entry or exit of a stop.
struct Kmon_hook
{
  void (*fn)();
  Kmon_hook *next;
};

struct Kmon_state
{
  enum : Mword
  {
    Err_text = 0xcc000000,
    Err_user_text = 0xcc000001,
    Err_command = 0xcc000002,
    Err_ipi = 0xcc000003,
  };

  volatile Unsigned8 active = 0;
  volatile Unsigned8 hold = 0;
  volatile Unsigned8 releasing = 0;
  Unsigned32 cpus_waiting = 0;
  volatile Signed32 current_cpu = -1;
  Unsigned64 entry_time = 0;
  volatile Mword guard_pc = 0;
  Unsigned32 call_lock = 0;
  volatile Unsigned32 call_done = 0;
  volatile Mword call_arg_x = 0;
  void (*volatile call_fn_x)(unsigned cpu, Mword arg) = nullptr;
  volatile Unsigned32 call_target_x = 0;
  Kmon_hook *enter_hooks = nullptr;
  Kmon_hook *leave_hooks = nullptr;
  int (*debug_event_filter)(unsigned cpu) = nullptr;
  int (*entry_message_hook)(unsigned cpu, Strbuf *msg) = nullptr;
  void (*idle_hook)() = nullptr;
  Mword nested_frame[20] = {};
  Kmon_jmp_buf resume_point;
  Mword saved_timer_prio = 0;
  Mword saved_prio_mask = 0;
};

extern Kmon_state kmon_state;

// CPU c's record.
Kmon_cpu &kmon_cpu(unsigned c);

// The trap hook: runs the debugger for the trap at ts on cpu; 0 lets the
// CPU go on.
int dbg_enter(Trap_state *ts, unsigned cpu);

// Adds a hook at the head of a list (a module's set-up does that).
void dbg_add_hook(Kmon_hook **list, Kmon_hook *hook);

// The CPU's in_debugger flag when it is online, else 0.
int dbg_cpu_state(unsigned cpu);
// Calls fn(cpu) for every CPU in the debugger; and_mode gives the AND of
// the results (starting from 1), otherwise the OR (starting from 0).
int dbg_for_each_cpu(int (*fn)(unsigned cpu), bool and_mode);

// Runs fn(cpu, arg) on a CPU that runs normally; 0 when it is offline.
int dbg_remote_call(unsigned caller, unsigned target, void (*fn)(unsigned, Mword), Mword arg,
                    bool wait);
// Runs fn(arg, &cpu) on a CPU that waits in the debugger.
void dbg_call_on_waiting_cpu(unsigned cpu, Mword arg, void (*fn)(Mword, unsigned *), bool wait);

// The rendezvous: stops the other CPUs (CPU 0) or joins CPU 0 and waits
// in the service loop; 1 on the CPU that runs the command loop.
int dbg_rendezvous(unsigned cpu);
// Signals the CPUs that have not stopped yet, once more (try_nmi: report
// the ones that do not answer).
void dbg_stop_cpus(bool try_nmi);
// Lets the waiting CPUs go (on CPU 0).
void dbg_release_cpus();
// CPU 0's wait for a key between two polls of the console.
void dbg_idle_hook();
// Sends the debug IPI from CPU from to CPU to, and counts it.
void dbg_send_debug_ipi(unsigned from, unsigned to);
