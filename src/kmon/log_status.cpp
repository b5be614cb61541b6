// The status lines of IPC and page-fault logging.

#include <stdio.h>

#include "kern/kmon_hooks.h"
#include "kern/thread.h"
#include "kmon/ipc_log.h"
#include "kmon/log_filters.h"

namespace {

typedef unsigned long ul;

// The text is appended directly to "thread" or "task", so an inverted restriction reads "threads
// != 5" and a plain one "thread 5".
char const *inverted(bool inv) { return inv ? "s !=" : ""; }

}

void show_ipc_logging()
{
  Kmon_ipc_log const &s = kmon_ipc_log;
  if (!s.enabled)
    {
      // Even with logging off, the line tells which IPC path is in use, since slow_path is a
      // setting apart from enabled.
      printf("IPC logging disabled -- using the IPC %s path\n", s.slow_path ? "slow" : "C fast");
      return;
    }
  printf("IPC logging%s%s enabled%s", s.with_results ? " incl. results" : "", s.to_tbuf ? " to tracebuffer" : "",
         s.to_tbuf ? "" : " (exit with 'i', proceed with other key)");
  if (s.thread)
    printf("\n    restricted to thread%s %lx%s", inverted(s.thread_inverted), ul(s.thread),
           s.send_only ? ", snd-only" : "");
  if (s.task)
    printf("\n    restricted to task%s %lx", inverted(s.task_inverted), ul(s.task));
  // The plain entry logs nothing: the status must not let logging seem on.
  if (s.slow_path)
    fputs("\n    using the IPC slow path: nothing is logged", stdout);
  putchar('\n');
}

void show_pf_logging()
{
  Kmon_pf_log const &s = kmon_pf_log;
  if (!s.enabled)
    {
      puts("PF logging disabled");
      return;
    }
  printf("PF logging%s enabled", s.to_tbuf ? " to tracebuffer" : "");
  if (s.thread)
    printf(", restricted to thread%s %lx", inverted(s.thread_inverted), ul(s.thread));
  // One nonzero bound is enough: 0 to 0x1000 is a real range, and only two zeros mean any address.
  if (s.pf_start || s.pf_end)
    {
      fputs(s.thread ? " and " : ", restricted to ", stdout);
      // This is the same test as in pf_log_passes, so the text shows the filter as applied: bounds
      // included in order, excluded when reversed.
      if (s.pf_start <= s.pf_end)
        printf("%08lx <= pfa <= %08lx", ul(s.pf_start), ul(s.pf_end));
      else
        printf("pfa < %08lx || pfa > %08lx", ul(s.pf_end), ul(s.pf_start));
    }
  putchar('\n');
}

void set_pf_logging(bool on, bool to_tbuf)
{
  // Switching off leaves to_tbuf at its last value.
  kmon_pf_log.enabled = on;
  if (on)
    kmon_pf_log.to_tbuf = to_tbuf;
  // The hook changes last, so the settings are already in place when log_page_fault is first
  // called through it.
  kmon_pf_log_hook = on ? Thread::log_page_fault : nullptr;
}
