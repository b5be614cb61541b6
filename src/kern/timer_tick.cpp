#include "kern/timer_tick.h"

#include "kern/assert.h"
#include "kern/context.h"
#include "kern/irq_chip.h"
#include "kern/irq_mgr.h"
#include "kern/kernel_clock.h"
#include "kern/panic.h"
#include "kern/rcu.h"
#include "kern/ready_queue.h"
#include "kern/serial_esc.h"
#include "kern/thread.h"
#include "kern/timeout.h"
#include "kern/timeslice.h"
#include "kern/vkey.h"
#include "kern/arm/generic_timer.h"
#include "kern/arm/trap_state.h"
#include "kern/arm/vectors.h"
#include "kern/arm/trace_point.h"
#include "kmon/tbuf_event_formatters.h"
#include "types/static_object.h"

namespace {

Static_object<Timer_tick> tick;

}

Timer_tick *Timer_tick::irq()
{
  return tick.get();
}

void Timer_tick::setup(Cpu_number cpu)
{
  if (cpu == 0)
    {
      tick.construct()->handler = handle;
      if (serial_esc_mode == Serial_esc_poll)
        Vkey::set_input_wanted();
    }

  Timer_tick *t = irq();
  if (!Irq_mgr::mgr->gsi_attach(t, Generic_timer::irq(), false))
    panic("Could not attach scheduling IRQ %d\n", int(Generic_timer::irq()));
  t->chip->set_mode_percpu(cpu, t->pin, Generic_timer::irq_mode());
}

void Timer_tick::enable(Cpu_number cpu)
{
  Timer_tick *t = irq();
  t->flags |= F_enabled;
  t->chip->unmask_percpu(cpu, t->pin);
  Generic_timer::rearm();
}

namespace {

// A tick's work after the timer was handled, in the tick's own handler and
// in a timer IPI's, for the running context c of CPU cpu.
[[gnu::always_inline]] inline void charge_and_expire(Context *c, Cpu_number cpu)
{
  c->charge_time(Timer_tick::Tick_us);
  bool resched = Rcu::tick(Rcu::cpu_data(cpu), Rcu::rcu());
  resched |= Timeout_queue::timeout_queue.cpu(cpu).do_timeouts(kernel_clock_us());

  if (resched && !Sched_context::rq.cpu(cpu).schedule_in_progress)
    {
      c->schedule();
      assert_text(Timeslice_timeout::timeslice_timeout.cpu(current_cpu()).is_set(),
                  "timeslice_timeout.cpu(current_cpu())->is_set()");
    }
}

}

void Timer_tick::disable(Cpu_number cpu)
{
  Timer_tick *t = irq();
  t->chip->mask_percpu(cpu, t->pin);
}

void Timer_tick::handle(Irq_base *irq, void *)
{
  Generic_timer::advance();
  irq->chip->ack(irq->pin);

  // The CPU field of the context the tick interrupted names this CPU.
  Context *const c = current();
  Cpu_number const cpu = c->cpu();
  // The user pc the thread's trap frame at the top of its block holds.
  TRACE_POINT(timer, r->set_word(36, static_cast<Thread *>(c)->trap_state()->pc));
  if (cpu == 0 && serial_esc_mode == Serial_esc_poll && Vkey::check_input() == 0)
    kdebug_enter("SERIAL_ESC");

  charge_and_expire(c, cpu);
}

void Timer_tick::tick_work(Cpu_number cpu)
{
  charge_and_expire(current(), cpu);
}
