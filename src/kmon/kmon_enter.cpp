// The debugger's trap hook: entry, the command loop, leaving.

#include "kmon/kmon_state.h"

#include <stdio.h>
#include <string.h>

#include "kern/console_lock.h"
#include "kern/kernel_console.h"
#include "kern/kernel_uart.h"
#include "kern/kmon_hooks.h"
#include "kern/serial_esc.h"
#include "kern/irq_base.h"
#include "kern/irq_chip.h"
#include "kern/timer_tick.h"
#include "kern/arm/generic_timer.h"
#include "kern/arm/gic.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/trap_state.h"
#include "kmon/kmon_input.h"
#include "kmon/kmon_printers.h"
#include "kmon/kmon_screen.h"
#include "kmon/kmon_sequence.h"
#include "kmon/kmon_settings.h"
#include "kmon/kmon_status.h"

Kmon_state kmon_state;

namespace {

enum : Mword
{
  Insn_size = 4,
  Psr_irq_fiq = 0xc0,
  Debug_prio_mask = 0x90,
  Timer_prio = 0,
  Last_row = 127,
};

// Whether the command loop has set its resume point in this stop.
bool resume_valid;

bool uart_polled() { return serial_esc_mode != Serial_esc_irq; }

// A prefetch or data abort with the debug-event fault status.
bool is_debug_event(Mword err)
{
  return (err >> 29) == 4 && !(err & (1u << 27)) && (err & 0x3f) == 0x22;
}

void run_hooks(Kmon_hook *list)
{
  for (Kmon_hook *h = list; h; h = h->next)
    if (h->fn)
      h->fn();
}

// The tick's interrupt object, or null before the first kernel thread
// attached it: a stop can come before that.
Irq_base *tick_irq()
{
  return primary_gic()->irq(Generic_timer::irq());
}

void mask_timer_tick(unsigned cpu)
{
  if (tick_irq())
    Timer_tick::disable(cpu);
}

// Lets the tick run again on cpu, when it ran before the stop; false
// when it did not.
bool restart_timer_tick(unsigned cpu)
{
  Irq_base *t = tick_irq();
  if (!t || !t->is_unmasked())
    return false;
  t->chip->unmask_percpu(cpu, t->pin);
  Generic_timer::rearm();
  return true;
}

// What CPU 0 does for the whole machine when it enters.
void enter_on_cpu0()
{
  if (!uart_polled())
    kernel_uart_object()->disable_rx_irq();
  Gic *gic = primary_gic();
  kmon_state.saved_prio_mask = gic->get_pmr();
  gic->set_pmr(Debug_prio_mask);
  if (Irq_base *t = tick_irq())
    {
      kmon_state.saved_timer_prio = gic->get_priority(t->pin);
      gic->set_priority(t->pin, Timer_prio);
    }
  // The idle hook sleeps until the next tick: without one it would never
  // wake, and the console is polled without sleeping.
  kmon_state.idle_hook = restart_timer_tick(0) ? dbg_idle_hook : nullptr;
  run_hooks(kmon_state.enter_hooks);
}

// 1 on the CPU that runs the command loop.
int enter_cpu(unsigned c)
{
  kmon_state.active = 1;
  console_lock_force_release();
  kmon_cpu(c).saved_psr = Sysreg::read_cpsr();
  Sysreg::irq_fiq_disable();
  mask_timer_tick(c);
  if (c == 0)
    enter_on_cpu0();
  int const loop = dbg_rendezvous(c);
  if (loop && !kmon_settings.direct_output)
    kernel_console()->change_state(Console::Direct, 0, ~Mword(Console::Output_enabled), 0);
  return loop;
}

void leave_on_cpu0()
{
  kmon_cpu(0).in_debugger = 0;
  Kernel_console *con = kernel_console();
  while (con->getchar(false) != -1)
    ;
  con->change_state(Console::Direct, 0, ~Mword(0), Console::Output_enabled);
  kmon_state.active = 0;
  dbg_release_cpus();
  run_hooks(kmon_state.leave_hooks);
  Gic *gic = primary_gic();
  if (Irq_base *t = tick_irq())
    gic->set_priority(t->pin, Unsigned8(kmon_state.saved_timer_prio));
  gic->set_pmr(kmon_state.saved_prio_mask);
  if (!uart_polled())
    {
      kernel_uart_object()->enable_rx_irq();
      kernel_uart_object()->ack_irq();
    }
}

// The interrupt state at entry comes back with the return from the trap:
// unmasking here, still on the debugger's stack, would let the tick
// switch away from it.
void leave_cpu(unsigned c)
{
  Sysreg::irq_fiq_disable();
  if (c == 0)
    leave_on_cpu0();
  else if (kmon_cpu(c).in_debugger)
    {
      // This CPU ran the command loop because CPU 0 never came.
      kmon_cpu(c).in_debugger = 0;
      kmon_state.active = 0;
      kmon_state.hold = 0;
    }
  restart_timer_tick(c);
}

int entry_message(unsigned cpu)
{
  Kmon_cpu &k = kmon_cpu(cpu);
  k.reset_msg();
  Trap_state const *ts = k.entry_frame;
  Mword const err = ts->error_code;
  if (is_debug_event(err) && kmon_state.entry_message_hook)
    return kmon_state.entry_message_hook(cpu, &k.msg);
  switch (err)
    {
    case Kmon_state::Err_text:
      strbuf_printf(&k.msg, "%s", reinterpret_cast<char const *>(ts->r[0]));
      break;
    case Kmon_state::Err_user_text:
      strbuf_printf(&k.msg, "user \"%.*s\"", int(ts->r[1]), reinterpret_cast<char const *>(ts->r[0]));
      break;
    case Kmon_state::Err_ipi:
      strbuf_printf(&k.msg, "IPI ENTRY");
      break;
    default:
      strbuf_printf(&k.msg, "ENTRY");
      break;
    }
  return 1;
}

int sequence_entry(unsigned cpu)
{
  Trap_state const *ts = kmon_cpu(cpu).entry_frame;
  if (ts->error_code == Kmon_state::Err_ipi)
    return cpu != 0;
  if (ts->error_code != Kmon_state::Err_command)
    return 0;
  if (!uart_polled())
    kernel_uart_object()->disable_rx_irq();
  int const r = dbg_run_sequence(reinterpret_cast<char const *>(ts->r[0]), ts->r[1]);
  if (!uart_polled())
    {
      kernel_uart_object()->enable_rx_irq();
      kernel_uart_object()->ack_irq();
    }
  return r;
}

void print_banner()
{
  dbg_cursor(kmon_settings.height, 1);
  printf("\n%s%s    %.*s\033[m      \n", kmon_settings.prompt_color, "",
         int(kmon_settings.width) - 11, kmon_separator);
  Unsigned16 mask = 0;
  unsigned in = 0;
  for (unsigned c = 0; c < Cpu_max; ++c)
    {
      if (!cpu_online(c))
        continue;
      Kmon_cpu &k = kmon_cpu(c);
      if (!k.in_debugger)
        {
          printf("    CPU%2u: is not in KMON (not responding)\n", c);
          continue;
        }
      mask |= Unsigned16(1u << c);
      ++in;
      if (k.entry_frame->error_code == Kmon_state::Err_ipi)
        continue;
      if (k.msg.remaining)
        *k.msg.cursor = 0;
      else
        k.msg_text[Kmon_cpu::Msg_size - 1] = 0;
      printf("    CPU%2u [%08lx]: %s\n", c, (unsigned long)k.entry_frame->pc, k.msg_text);
    }
  if (mask && in > 1)
    {
      fputs("    CPU(s) ", stdout);
      dbg_print_cpu_set(mask);
      puts(" entered KMON");
    }
}

void command_loop()
{
  do
    {
      printf("\033[%u;%ur", 1u, kmon_settings.height);
      if (!dbg_banner_shown)
        {
          print_banner();
          dbg_banner_shown = true;
        }
      dbg_status_line(nullptr, nullptr, "_");
    }
  while (dbg_read_command());
  printf("\033[%u;%ur", 1u, unsigned(Last_row));
  printf("\033[%u;%uf", kmon_settings.height, 1u);
  dbg_cursor(Last_row, 1);
}

void report_nested_trap()
{
  console_lock_force_release();
  kernel_console()->end_exclusive(Console::Gzip);
  printf("Trap in KMON: IP:%08lx PSR=%08lx ERR=%08lx\n", (unsigned long)kmon_state.nested_frame[18],
         (unsigned long)kmon_state.nested_frame[19], (unsigned long)kmon_state.nested_frame[1]);
}

// A trap inside the debugger: the command loop's CPU goes back to its
// prompt; a waiting CPU that trapped in a posted call reports it and
// returns from the trap past the instruction.
int nested_trap(Trap_state *ts, unsigned cpu)
{
  memcpy(kmon_state.nested_frame, ts, sizeof(kmon_state.nested_frame));
  if (cpu != 0 || !resume_valid)
    {
      printf("KMON: CPU%u: trap outside a command: IP:%08lx PSR=%08lx ERR=%08lx\n", cpu,
             (unsigned long)ts->pc, (unsigned long)ts->psr, (unsigned long)ts->error_code);
      ts->pc += Insn_size;
      return 0;
    }
  nested_trap_unwound(cpu);
  dbg_longjmp(&kmon_state.resume_point, 1);
}

// The stop on the command loop's CPU, after the rendezvous.
void run_stop(unsigned c)
{
  if (!kmon_state.entry_time)
    kmon_state.entry_time = Generic_timer::clock_us();
  if (kmon_state.current_cpu == -1)
    kmon_state.current_cpu = 0;

  if (dbg_for_each_cpu(sequence_entry, true))
    {
      leave_cpu(c);
      Generic_timer::leave_slow_tick();
      kmon_state.current_cpu = -1;
      kmon_state.entry_time = 0;
      return;
    }

  dbg_banner_shown = false;
  kmon_cpu(0).reset_msg();
  bool const show = dbg_for_each_cpu(entry_message, false);

  // A trap inside a command comes back here, and the prompt returns.
  if (dbg_setjmp(&kmon_state.resume_point))
    report_nested_trap();
  resume_valid = true;
  if (show)
    command_loop();
  resume_valid = false;

  kmon_state.current_cpu = -1;
  leave_cpu(c);
  kmon_state.entry_time = 0;
  Generic_timer::leave_slow_tick();
}

}

int dbg_enter(Trap_state *ts, unsigned c)
{
  if (ts->error_code == Kmon_state::Err_ipi)
    {
      if (kmon_state.call_fn_x && kmon_state.call_target_x == c)
        {
          kmon_state.call_fn_x(c, kmon_state.call_arg_x);
          kmon_state.call_done = 1;
          return 0;
        }
      if (!kmon_state.active)
        return 0;
    }

  if (kmon_state.guard_pc && kmon_state.guard_pc == ts->pc)
    {
      kmon_state.guard_pc = 0;
      ts->pc += Insn_size;
      return 0;
    }

  Generic_timer::enter_slow_tick();
  if (is_debug_event(ts->error_code) && kmon_state.debug_event_filter
      && kmon_state.debug_event_filter(c))
    {
      Generic_timer::leave_slow_tick();
      return 0;
    }

  Kmon_cpu &k = kmon_cpu(c);
  if (k.in_debugger)
    return nested_trap(ts, c);
  k.entry_frame = ts;
  k.in_debugger = 1;
  if (ts->error_code != Kmon_state::Err_ipi && kmon_state.current_cpu == -1)
    kmon_state.current_cpu = Signed32(c);

  if (!enter_cpu(c))
    {
      leave_cpu(c);
      Generic_timer::leave_slow_tick();
      return 0;
    }
  run_stop(c);
  return 0;
}
