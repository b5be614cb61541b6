// Stopping and releasing the other CPUs, calls on other CPUs, and CPU 0's
// wait for a key.

#include "kmon/kmon_state.h"

#include <stdio.h>

#include "kern/cpu_local.h"
#include "kern/delay.h"
#include "kern/ipi.h"
#include "kern/kmon_hooks.h"
#include "kern/kernel_uart.h"
#include "kern/per_cpu_data.h"
#include "kern/arm/generic_timer.h"
#include "kern/arm/gic.h"
#include "kern/arm/sysreg.h"

namespace {

PER_CPU_DATA Cpu_local<Kmon_cpu> kmon_cpus;

enum : unsigned
{
  Wait_passes = 1000,
  Spurious_first = 0x3fc,
  Call_lock_bit = 1u << 1,
};

void barrier() { Sysreg::dmb_ish(); }

// 0 when all signalled CPUs arrived, 1 when a CPU came online unsignalled,
// 2 after about a second.
int wait_cpus(Unsigned16 signalled)
{
  for (unsigned pass = 0;; ++pass)
    {
      kmon_state.cpus_waiting = 0;
      bool all = true;
      for (unsigned c = 1; c < Cpu_max; ++c)
        {
          if (!cpu_online(c))
            continue;
          if (!(signalled & (1u << c)))
            return 1;
          if (kmon_cpu(c).in_debugger)
            ++kmon_state.cpus_waiting;
          else
            all = false;
        }
      if (all)
        return 0;
      Sysreg::yield();
      if (pass + 1 == Wait_passes)
        return 2;
      delay_ms(1);
    }
}

// Runs the call posted to CPU c, if there is one.
void serve_posted_call(unsigned c)
{
  Kmon_cpu &k = kmon_cpu(c);
  if (auto fn = k.call_fn)
    {
      k.call_fn = nullptr;
      fn(k.call_arg, &c);
      barrier();
      k.call_busy = 0;
    }
  else
    Sysreg::yield();
}

// The service loop of a CPU that waits while CPU 0 runs the commands.
void serve(unsigned c)
{
  Kmon_cpu &k = kmon_cpu(c);
  while (kmon_state.hold)
    {
      barrier();
      Sysreg::wfe();
      serve_posted_call(c);
    }
  k.in_debugger = 0;
  __atomic_fetch_sub(&kmon_state.cpus_waiting, 1, __ATOMIC_SEQ_CST);
  while (kmon_state.releasing)
    Sysreg::yield();
}

}

Kmon_cpu &kmon_cpu(unsigned c)
{
  return kmon_cpus.cpu(c);
}

void kmon_init_cpus()
{
  kmon_cpus.register_ctor();
}

void dbg_add_hook(Kmon_hook **list, Kmon_hook *hook)
{
  hook->next = *list;
  *list = hook;
}

int dbg_cpu_state(unsigned cpu)
{
  return cpu < Cpu_max && cpu_online(cpu) ? kmon_cpu(cpu).in_debugger : 0;
}

int dbg_for_each_cpu(int (*fn)(unsigned cpu), bool and_mode)
{
  int r = and_mode ? 1 : 0;
  for (unsigned c = 0; c < Cpu_max; ++c)
    if (dbg_cpu_state(c))
      r = and_mode ? (r & fn(c)) : (r | fn(c));
  return r;
}

// Counted by hand: the count of Ipi::send is the running context's CPU's,
// and the debugger's stack is no context's.
void dbg_send_debug_ipi(unsigned from, unsigned to)
{
  primary_gic()->send_ipi(to, Ipi::Debug);
  __atomic_fetch_add(&Ipi::counts.cpu(from).sent[Ipi::index(Ipi::Debug)], 1, __ATOMIC_RELAXED);
}

void dbg_stop_cpus(bool try_nmi)
{
  Unsigned16 signalled = 0, reported = 0;
  bool phase_two = false;
  for (;;)
    {
      bool sent = false;
      for (unsigned c = 1; c < Cpu_max; ++c)
        {
          if (!cpu_online(c) || kmon_cpu(c).in_debugger)
            continue;
          if (!(signalled & (1u << c)))
            {
              dbg_send_debug_ipi(0, c);
              signalled |= Unsigned16(1u << c);
              sent = true;
            }
          else if (phase_two && !(reported & (1u << c)))
            {
              printf("KMON: CPU%u: is not responding ... %s\n", c, try_nmi ? "trying NMI" : "");
              if (try_nmi)
                {
                  printf("NMI to %d, what's that?\n", int(c));
                  sent = true;
                }
              reported |= Unsigned16(1u << c);
            }
        }
      if (!sent)
        return;
      int const r = wait_cpus(signalled);
      if (!r)
        return;
      phase_two = r == 2;
    }
}

int dbg_rendezvous(unsigned c)
{
  kmon_state.hold = 1;
  if (c == 0)
    {
      dbg_stop_cpus(true);
      return 1;
    }
  dbg_send_debug_ipi(c, 0);
  for (unsigned i = 0; i < Wait_passes && !kmon_cpu(0).in_debugger; ++i)
    {
      Sysreg::yield();
      delay_ms(1);
    }
  if (!kmon_cpu(0).in_debugger)
    {
      // Without CPU 0 there would be no command loop: this CPU runs it.
      printf("NMI to %d, what's that?\n", 0);
      return 1;
    }
  serve(c);
  return 0;
}

void dbg_release_cpus()
{
  // Counted afresh before the hold ends: a CPU that entered before CPU 0
  // was never counted by its wait, and each one leaving takes one off.
  Unsigned32 waiting = 0;
  for (unsigned c = 1; c < Cpu_max; ++c)
    waiting += dbg_cpu_state(c) ? 1 : 0;
  __atomic_store_n(&kmon_state.cpus_waiting, waiting, __ATOMIC_SEQ_CST);
  kmon_state.releasing = 1;
  kmon_state.hold = 0;
  barrier();
  for (bool found = true; found;)
    {
      found = false;
      for (unsigned c = 1; c < Cpu_max; ++c)
        if (dbg_cpu_state(c))
          {
            kmon_cpu(c).call_fn = nullptr;
            found = true;
          }
      Sysreg::dsb_ish();
      Sysreg::sev();
      if (found)
        Sysreg::yield();
    }
  while (__atomic_load_n(&kmon_state.cpus_waiting, __ATOMIC_SEQ_CST))
    Sysreg::yield();
  kmon_state.releasing = 0;
}

void dbg_call_on_waiting_cpu(unsigned cpu, Mword arg, void (*fn)(Mword, unsigned *), bool wait)
{
  if (cpu >= Cpu_max || !cpu_online(cpu))
    return;
  unsigned me = trapping_cpu();
  if (cpu == me)
    {
      fn(arg, &me);
      return;
    }
  // While it waits the caller serves calls posted to it: the CPU it calls
  // may be calling it back.
  Kmon_cpu &k = kmon_cpu(cpu);
  while (k.call_busy)
    serve_posted_call(me);
  k.call_busy = 1;
  k.call_arg = arg;
  barrier();
  k.call_fn = fn;
  Sysreg::dsb_ish();
  Sysreg::sev();
  if (wait)
    while (k.call_busy)
      serve_posted_call(me);
}

int dbg_remote_call(unsigned caller, unsigned target, void (*fn)(unsigned, Mword), Mword arg,
                    bool wait)
{
  if (target == caller)
    {
      fn(target, arg);
      return 1;
    }
  if (target >= Cpu_max || !cpu_online(target))
    return 0;
  Mword const psr = Sysreg::read_cpsr();
  Sysreg::irq_fiq_disable();
  while (__atomic_fetch_or(&kmon_state.call_lock, Call_lock_bit, __ATOMIC_ACQUIRE) & Call_lock_bit)
    Sysreg::wfe();
  kmon_state.call_done = 0;
  kmon_state.call_arg_x = arg;
  kmon_state.call_target_x = target;
  barrier();
  kmon_state.call_fn_x = fn;
  dbg_send_debug_ipi(caller, target);
  if (wait)
    while (!kmon_state.call_done)
      Sysreg::yield();
  kmon_state.call_fn_x = nullptr;
  __atomic_fetch_and(&kmon_state.call_lock, ~Mword(Call_lock_bit), __ATOMIC_RELEASE);
  Sysreg::dsb_ish();
  Sysreg::sev();
  if (!(psr & 0x80))
    Sysreg::irq_fiq_enable();
  return 1;
}

void dbg_idle_hook()
{
  static bool unexpected_reported;
  Mword const psr = Sysreg::read_cpsr();
  Sysreg::irq_fiq_disable();
  Sysreg::dsb();
  Sysreg::wfi();
  if (!(psr & 0x80))
    Sysreg::irq_fiq_enable();

  Gic *gic = primary_gic();
  Mword const irq = gic->acknowledge();
  if (irq == Generic_timer::irq())
    {
      kernel_uart_object()->ack_irq();
      Generic_timer::advance();
      gic->ack(irq);
      return;
    }
  if (irq >= Spurious_first)
    return;
  // Every interrupt taken here is ended, or its line would stay active.
  if (irq >= 16)
    gic->ack(irq);
  if (!unexpected_reported)
    {
      printf("KMON: Unexpected interrupt %u\n", unsigned(irq));
      unexpected_reported = true;
    }
  Sysreg::yield();
}
