// Printers of durations, counters and CPU sets.

#include "kmon/kmon_printers.h"

#include <stdio.h>

#include "kern/arm/timer_scaler.h"

// Formats times, counters and CPU masks as short text for the debugger's views. The clock printers
// first turn a clock value into nanoseconds through kmon_ns_scale, then work like the nanosecond
// printer. Digits and limits are worked out from the unsigned magnitude, with the sign handled
// apart. dbg_print_cpu_set is the exception that prints directly instead of appending to a Strbuf.
Timer_scaler const *kmon_ns_scale;

namespace {

typedef unsigned long ul;

enum : Unsigned64
{
  Ns_per_us = 1000,
  Ns_per_ms = 1000 * Ns_per_us,
  Ns_per_sec = 1000 * Ns_per_ms,
  Ns_per_min = 60 * Ns_per_sec,
  Ns_per_hour = 60 * Ns_per_min,
  Dec12_limit = 100000000000ull,
};

char sign_char(Signed64 v) { return v < 0 ? '-' : v > 0 ? '+' : ' '; }

// Negating in unsigned arithmetic keeps the most negative value defined: -2^63 gives 2^63, which a
// Signed64 cannot hold.
Unsigned64 magnitude(Signed64 v) { return v < 0 ? Unsigned64(0) - Unsigned64(v) : Unsigned64(v); }

// The clock value in nanoseconds, its sign kept.
Signed64 clock_to_ns(Signed64 clock)
{
  // The scale is applied to the magnitude and the sign put back afterwards; with no scale set, the
  // clock value passes through unchanged.
  Unsigned64 const m = kmon_ns_scale ? kmon_ns_scale->scale(magnitude(clock)) : magnitude(clock);
  return clock < 0 ? -Signed64(m) : Signed64(m);
}

}

// Remainders are cut, not rounded: 999 s prints as "999.000 s", and 1000 s moves on to minutes as
// " 16:40 M".
void dbg_print_time_ns(Strbuf *b, Signed64 ns, bool sign)
{
  Unsigned64 const m = magnitude(ns);
  if (m >= 1000 * Ns_per_hour)
    {
      strbuf_printf(b, ">999 h ");
      return;
    }
  if (sign)
    strbuf_printf(b, "%c", sign_char(ns));
  // Each unit takes over at 1000 of the one below it.
  if (m >= 1000 * Ns_per_min)
    strbuf_printf(b, "%3lu:%02lu h  ", ul(m / Ns_per_hour), ul(m % Ns_per_hour / Ns_per_min));
  else if (m >= 1000 * Ns_per_sec)
    strbuf_printf(b, "%3lu:%02lu M  ", ul(m / Ns_per_min), ul(m % Ns_per_min / Ns_per_sec));
  else if (m >= Ns_per_sec)
    strbuf_printf(b, "%3lu.%03lu s ", ul(m / Ns_per_sec), ul(m % Ns_per_sec / Ns_per_ms));
  else if (m >= Ns_per_ms)
    strbuf_printf(b, "%3lu.%03lu ms", ul(m / Ns_per_ms), ul(m % Ns_per_ms / Ns_per_us));
  else if (!m)
    strbuf_printf(b, "  0       ");
  else
    strbuf_printf(b, "%3lu.%03lu u ", ul(m / Ns_per_us), ul(m % Ns_per_us));
}

int dbg_print_time_clock(Strbuf *b, Signed64 clock, bool sign)
{
  dbg_print_time_ns(b, clock_to_ns(clock), sign);
  return b->remaining ? 0 : 1;
}

int dbg_print_seconds_clock(Strbuf *b, Signed64 clock, bool sign)
{
  Signed64 const ns = clock_to_ns(clock);
  Unsigned64 const m = magnitude(ns);
  int fitted = 1;
  if (sign)
    fitted &= strbuf_printf(b, "%c", sign_char(ns));
  fitted &= strbuf_printf(b, "%3lu.%06lu s ", ul(m / Ns_per_sec), ul(m % Ns_per_sec / Ns_per_us));
  return !fitted;
}

// The test for less than 1000 precedes the last branch, which so gets only 1000 to 9999: 1999
// gives "1.9m".
void dbg_print_us_short(Strbuf *b, Unsigned32 us)
{
  if (us > 99999999)
    strbuf_printf(b, ">99s");
  else if (us > 9999999)
    strbuf_printf(b, "%3us", us / 1000000);
  else if (us > 999999)
    strbuf_printf(b, "%u.%us", us / 1000000, us % 1000000 / 100000);
  else if (us > 9999)
    strbuf_printf(b, "%um", us / 1000);
  else if (us < 1000)
    strbuf_printf(b, "%3uu", us);
  else
    strbuf_printf(b, "%u.%um", us / 1000, us % 1000 / 100);
}

// Both forms take 12 characters: a sign and the low 44 bits of the magnitude, or the low 48 bits
// as they are. So -1 gives "-00000000001" or "ffffffffffff"; higher bits are dropped.
void dbg_print_hex64(Strbuf *b, Signed64 v, bool sign)
{
  typedef unsigned long long ull;
  if (sign)
    {
      Unsigned64 const m = magnitude(v);
      char const s[2] = { sign_char(v), 0 };
      strbuf_printf(b, "%s%03llx%08llx", s, ull((m >> 32) & 0xfff), ull(m & 0xffffffff));
    }
  else
    strbuf_printf(b, "%04llx%08llx", ull((Unsigned64(v) >> 32) & 0xffff),
                  ull(Unsigned64(v) & 0xffffffff));
}

void dbg_print_dec12(Strbuf *b, Signed64 v, bool is_signed)
{
  Unsigned64 const m = is_signed ? magnitude(v) : Unsigned64(v);
  // Below 10^11 there are at most 11 digits, which leaves one of the 12 columns for the sign. A
  // signed zero takes the last branch and gets no "+".
  if (m >= Dec12_limit)
    strbuf_printf(b, "%12s", ">= 10^11");
  else if (is_signed && v)
    strbuf_printf(b, "%+12lld", (long long)v);
  else
    strbuf_printf(b, "%12llu", (unsigned long long)m);
}

void dbg_print_cpu_set(Unsigned16 mask)
{
  char const *sep = "";
  for (unsigned cpu = 0; cpu < 16; ++cpu)
    {
      if (!(mask & (1u << cpu)))
        continue;
      unsigned last = cpu;
      while (last + 1 < 16 && (mask & (1u << (last + 1))))
        ++last;
      printf("%s%u", sep, cpu);
      if (last > cpu)
        printf("-%u", last);
      sep = ",";
      // Resumes after the run just printed: mask 0x8f gives "0-3", then "7" with a comma before
      // it. An empty mask prints nothing.
      cpu = last;
    }
}
