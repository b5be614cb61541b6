#ifdef Q7_TEST_BUILD

#include "kern/test_timer.h"

#include <stdio.h>

#include "kern/context.h"
#include "kern/cpu_lock.h"
#include "kern/delay.h"
#include "kern/kip.h"
#include "kern/timer_tick.h"
#include "kern/arm/generic_timer.h"
#include "kern/arm/kip_clock.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/timer_irq_probe.h"
#include "kern/arm/timer_regs.h"

namespace {

enum : Unsigned32
{
  Tick_span_us = 200000,   // how long the ticks are counted
  Kip_clock_gap_ms = 20,   // delay between the two reads of the KIP clock
  Drift_span_us = 10000000,
  Drift_hold_us = 1500,
};

// What the tick handler has seen; written with interrupts disabled, read
// by the waiting code after it disabled them again.
struct Tick_record
{
  Unsigned32 ticks;
  Unsigned64 late_counts;  // counter ticks by which rearming came after the due time
};

Tick_record tick_record;

// The tick: rearm as the tick does, from the due time or, more than a period late, from
// the counter; note how late the next due time came out (each period is the interval
// plus that), end the interrupt.
void on_tick(Irq_base *irq, void *)
{
  Unsigned64 due = Timer_regs::read_cnthp_cval();
  Generic_timer::advance();
  Unsigned64 next_due = Timer_regs::read_cnthp_cval();
  tick_record.late_counts += next_due - due - Generic_timer::interval();
  ++tick_record.ticks;
  static_cast<Timer_irq_probe *>(irq)->ack();
}

// What test_irq_regs_probe leaves: r0-r12, lr, then the APSR.
enum : unsigned
{
  Probe_lr = 13,
  Probe_flags = 14,
  Probe_words = 15,
  Probe_lr_number = 14,              // lr is r14: its pattern uses that number
  Probe_flags_mask = 0xf8000000,     // N Z C V Q
  Probe_flags_pattern = 0xb0000000,  // what the probe sets: N, C, V
};

extern "C" void test_irq_regs_probe(Mword *out);

// The probe's value of register number n: 0xa and n in the top byte, n in the others.
constexpr Mword probe_pattern(Mword n)
{
  return 0xa0000000 | (n << 24) | (n * 0x010101);
}

unsigned volatile probe_hits;

void on_probe_irq(Irq_base *irq, void *)
{
  ++probe_hits;
  static_cast<Timer_irq_probe *>(irq)->stop_and_ack();
}

// Prints one register the interrupt changed; returns 1 for counting.
unsigned report_changed(char const *name, Mword got, Mword expected)
{
  printf("irq changed %s: %08lx, expected %08lx\n", name, (unsigned long)got,
         (unsigned long)expected);
  return 1;
}

// One reading of the KIP's clock routines between two of the kernel clock.
struct Clock_sample
{
  Unsigned64 kernel_before_us, kip_us, kip_ns, kernel_after_us;
};

// Calls the KIP's microsecond and nanosecond routines as user code does.
Clock_sample sample_kip_clock()
{
  char const *kip = reinterpret_cast<char const *>(Kip::k());
  auto us = reinterpret_cast<Kip_clock_fn>(kip + Kip::Clock_us_offset);
  auto ns = reinterpret_cast<Kip_clock_fn>(kip + Kip::Clock_ns_offset);
  Clock_sample s;
  s.kernel_before_us = Generic_timer::clock_us();
  s.kip_us = us();
  s.kip_ns = ns();
  s.kernel_after_us = Generic_timer::clock_us();
  return s;
}

void print_sample(unsigned n, Clock_sample const &s)
{
  printf("kip clock %u: kernel %llu us, kip %llu us %llu ns, kernel %llu us\n", n,
         (unsigned long long)s.kernel_before_us, (unsigned long long)s.kip_us,
         (unsigned long long)s.kip_ns, (unsigned long long)s.kernel_after_us);
}

}

void test_timer_ticks()
{
  Cpu_lock_guard guard;
  Timer_irq_probe probe(on_tick);
  probe.attach();
  tick_record = Tick_record{};

  // The span starts where the first tick was armed from.
  Generic_timer::rearm();
  Timer_scaler const &us = Generic_timer::us_scaler();
  Unsigned64 start = us.scale(Timer_regs::read_cnthp_cval() - Generic_timer::interval());
  cpu_lock.clear();
  delay_us(Tick_span_us);
  cpu_lock.lock();
  Unsigned64 end = Generic_timer::clock_us();
  // A tick that fell due but was not taken yet belongs to the span too.
  Unsigned64 next_due_us = us.scale(Timer_regs::read_cnthp_cval());
  probe.detach();

  Unsigned64 late_us = us.scale(tick_record.late_counts);
  printf("timer ticks: %u in %llu us, rearmed %llu us late in all, interval %u,"
         " next due %lld us after the end\n",
         unsigned(tick_record.ticks), (unsigned long long)(end - start),
         (unsigned long long)late_us, unsigned(Generic_timer::interval()),
         (long long)(next_due_us - end));
}

// Counts the scheduling ticks, by what they charge the kernel thread, over
// Drift_span_us of the clock; every twentieth tick is held up by interrupts
// kept off for longer than a period.
void test_tick_drift()
{
  Context *const c = current();
  Cpu_lock_guard guard;
  cpu_lock.clear();
  Unsigned64 const start = Generic_timer::clock_us();
  Unsigned64 const charged = c->consumed_time();
  for (unsigned n = 1; Generic_timer::clock_us() - start < Drift_span_us; ++n)
    {
      Unsigned64 const before = c->consumed_time();
      while (c->consumed_time() == before)
        Sysreg::wfi();
      if (n % 20 == 0)
        {
          cpu_lock.lock();
          delay_us(Drift_hold_us);
          cpu_lock.clear();
        }
    }
  cpu_lock.lock();
  Unsigned64 const end = Generic_timer::clock_us();
  printf("tick drift: %llu ticks in %llu us, every twentieth held up %u us\n",
         (unsigned long long)((c->consumed_time() - charged) / Timer_tick::Tick_us),
         (unsigned long long)(end - start), unsigned(Drift_hold_us));
}

void test_irq_keeps_registers()
{
  Cpu_lock_guard guard;
  Timer_irq_probe probe(on_probe_irq);
  probe.attach();
  probe_hits = 0;
  Timer_irq_probe::fire_now();
  Mword regs[Probe_words];
  test_irq_regs_probe(regs);
  probe.detach();

  static char const *const names[Probe_lr] = {
    "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12",
  };
  unsigned changed = 0;
  for (unsigned n = 0; n < Probe_lr; ++n)
    if (regs[n] != probe_pattern(n))
      changed += report_changed(names[n], regs[n], probe_pattern(n));
  if (regs[Probe_lr] != probe_pattern(Probe_lr_number))
    changed += report_changed("lr", regs[Probe_lr], probe_pattern(Probe_lr_number));
  if ((regs[Probe_flags] & Probe_flags_mask) != Probe_flags_pattern)
    changed += report_changed("flags", regs[Probe_flags] & Probe_flags_mask, Probe_flags_pattern);
  printf("irq from kernel code: %u taken, %u registers changed\n", unsigned(probe_hits), changed);
}

void test_kip_clock()
{
  Clock_sample first = sample_kip_clock();
  delay_ms(Kip_clock_gap_ms);
  Clock_sample second = sample_kip_clock();
  print_sample(0, first);
  print_sample(1, second);
}

#endif
