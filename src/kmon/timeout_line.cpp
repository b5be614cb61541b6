/*
 * Formats the timeout list's header and lines from a prepared Kmon_timeout_info, so the kernel's
 * timeouts are not touched here.
 */
#include "kmon/timeout_line.h"

#include "kmon/kmon_printers.h"
#include "kmon/kobject_names.h"
#include "lib/libc_k/snprintf.h"

namespace {

enum : unsigned { Time_size = 12 };

}

void timeout_header(Strbuf *b)
{
  strbuf_printf(b, "%s  type           timeout    owner       name\033[m\033[K\n", "\033[33;1m");
}

void timeout_line(Strbuf *b, Kmon_timeout_info const &t)
{
  char owner[24];
  Strbuf o = { owner, sizeof(owner) };
  owner[0] = '\0';
  // Only timeslice timeouts have an owner to show; for others the timeout's own address stands in
  // that column.
  if (!t.timeslice)
    strbuf_printf(&o, "  0x%lx", (unsigned long)t.address);
  else if (t.owner)
    strbuf_printf(&o, "  %p", t.owner);
  else
    strbuf_printf(&o, "destruct");
  strbuf_printf(b, "  %-10s   ", t.timeslice ? "timeslice" : "unkn");
  // Both branches fill 12 columns, which keeps the owner aligned.
  if (t.left_us < 0)
    strbuf_printf(b, "   over     ");
  else
    {
      char time[Time_size + 1];
      Strbuf tb = { time, Time_size + 1 };
      time[0] = '\0';
      dbg_print_time_ns(&tb, t.left_us * 1000, false);
      strbuf_printf(b, "%-12s", time);
    }
  strbuf_printf(b, " %s  %.*s\033[K\n", owner, int(Kmon_name_bytes), t.name ? t.name : "");
}
