/*
 * Formats a thread snapshot as one line of fixed columns followed by as many state names as still
 * fit. thread_line appends the columns in order, with wait_column and timeout_column filling
 * theirs, then measures what it has written to find the room left for the names.
 * thread_state_names joins the labels in a buffer of its own and copies them out whole or cut. The
 * output goes through the caller's Strbuf, whose cursor must move with each append because the
 * widths are taken from it.
 */
#include "kmon/thread_line.h"

#include <string.h>

#include "kern/thread_state.h"
#include "kmon/kmon_printers.h"
#include "lib/libc_k/snprintf.h"

namespace {

enum : unsigned
{
  Id_width = 5,
  Name_width = 15,
  Full_state_width = 72,
  Names_max = 128,
};

// 100 seconds; longer timeouts show as ">99s". The limit also keeps the value small enough for the
// cast to Unsigned32 in timeout_column.
enum : Signed64
{
  Long_timeout_us = 100000000,
};

char const cut_mark[] = ",...";

// Normally takes six columns, five for the id or word and one for a mark: "+" semaphore, "*" IRQ,
// "?" other object, blank for a thread. A change of width here shifts the timeout and state
// columns after it.
void wait_column(Strbuf *b, Kmon_thread_info const &t)
{
  // The receive branch needs the receive bit alone among the IPC bits; any other mix falls through
  // to the send test below.
  Mword const ipc = t.state & Thread_ipc_mask;
  if (ipc == Thread_rcv_wait)
    switch (t.wait)
      {
      case Kmon_thread_info::Open:
        strbuf_printf(b, "%*s ", int(Id_width), "-");
        return;
      case Kmon_thread_info::Semaphore:
        strbuf_printf(b, "%*lx+", int(Id_width), (unsigned long)t.wait_id);
        return;
      case Kmon_thread_info::No_semaphore:
        strbuf_printf(b, "%*s ", int(Id_width), "Sem");
        return;
      case Kmon_thread_info::Unregistered:
        strbuf_printf(b, "\033[31;1m%p\033[m ", t.wait_ptr);
        return;
      default:
        strbuf_printf(b, "%*.lx%c", int(Id_width), (unsigned long)t.wait_id,
                      t.wait == Kmon_thread_info::Thread ? ' ' : t.wait == Kmon_thread_info::Irq ? '*' : '?');
        return;
      }
  if (t.state & Thread_send_wait)
    strbuf_printf(b, "%*lx ", int(Id_width), (unsigned long)t.send_id);
  else
    strbuf_printf(b, "%6s", "");
}

void timeout_column(Strbuf *b, Kmon_thread_info const &t)
{
  // Both conditions count: a timeout that is queued while the thread is in no IPC leaves the
  // column blank.
  if (!(t.state & Thread_ipc_mask) || !t.timeout_queued)
    {
      strbuf_printf(b, "%6s", "");
      return;
    }
  char text[8];
  Strbuf s = { text, sizeof(text) };
  if (t.timeout_us < 0)
    strbuf_printf(&s, "over");
  else if (t.timeout_us > Long_timeout_us)
    strbuf_printf(&s, ">99s");
  else
    dbg_print_us_short(&s, Unsigned32(t.timeout_us));
  strbuf_printf(b, " %-5s", text);
}

}

void thread_state_names(Strbuf *b, Mword bits, unsigned width)
{
  char names[Names_max];
  Strbuf n = { names, sizeof(names) };
  // With no bit set nothing is appended below, so the buffer must already hold an empty string for
  // strlen.
  names[0] = '\0';
  bool first = true;
  for (unsigned i = 0; i < Thread_state_label_count; ++i)
    if (bits & (Mword(1) << i))
      {
        strbuf_printf(&n, "%s%s", first ? "" : ",", Thread_state_labels[i]);
        first = false;
      }
  size_t const len = strlen(names);
  // With width 10, a longer text becomes its first 6 characters plus the 4 of ",...". Below width
  // 4 not even the mark fits, and nothing is appended.
  if (len <= width)
    strbuf_printf(b, "%s", names);
  else if (width >= sizeof(cut_mark) - 1)
    strbuf_printf(b, "%.*s%s", int(width - (sizeof(cut_mark) - 1)), names, cut_mark);
}

void thread_line(Strbuf *b, Kmon_thread_info const &t, unsigned state_width, bool full)
{
  char *const begin = b->cursor;
  strbuf_printf(b, "%*lx %3u", int(Id_width), (unsigned long)t.id, t.home_cpu);
  if (t.cpu != t.home_cpu)
    strbuf_printf(b, ":%-3u ", t.cpu);
  else
    strbuf_printf(b, "%5s", "");
  if (t.name && t.name[0])
    strbuf_printf(b, "%-*.*s", int(Name_width), int(Name_width), t.name);
  else
    strbuf_printf(b, "%-*s", int(Name_width), "-----");
  strbuf_printf(b, "  %2lx ", (unsigned long)t.prio);
  if (t.task_id >= 0)
    strbuf_printf(b, " %5lx ", (unsigned long)t.task_id);
  else
    strbuf_printf(b, " ----- ");
  wait_column(b, t);
  timeout_column(b, t);
  strbuf_printf(b, " ");

  unsigned const used = unsigned(b->cursor - begin);
  // Ids of up to five hex digits and a registered partner make the columns before this 54
  // characters wide, so a state_width of 80 leaves 26. The comparison keeps the unsigned
  // subtraction from wrapping on a narrow screen.
  unsigned const room = full ? Full_state_width : (state_width > used ? state_width - used : 0);
  char *const names = b->cursor;
  thread_state_names(b, t.state, room);
  if (t.add_state || t.del_state)
    {
      unsigned const written = unsigned(b->cursor - names);
      // " [add: ...; del: ...]" only when it fits behind the names.
      char pending[Names_max];
      Strbuf p = { pending, sizeof(pending) };
      strbuf_printf(&p, " [add: ");
      thread_state_names(&p, t.add_state, Names_max);
      strbuf_printf(&p, "; del: ");
      thread_state_names(&p, t.del_state, Names_max);
      strbuf_printf(&p, "]");
      // The pending changes are shown whole or not at all. Names that were cut already fill the
      // room, so nothing follows them.
      if (written + strlen(pending) <= room)
        strbuf_printf(b, "%s", pending);
    }
  // The interactive list is drawn over its previous page, so the rest of the row has to be erased;
  // the dump needs no escape codes here.
  strbuf_printf(b, full ? "\n" : "\033[K\n");
}
