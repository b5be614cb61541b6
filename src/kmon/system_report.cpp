// The system report: a fixed list of commands run as if typed in long
// mode, each section under a separator line and its heading.

#include "kmon/system_report.h"

#include <stdio.h>

#include "kern/kobject.h"
#include "kern/arm/sysreg.h"
#include "kmon/gzip_console.h"
#include "kmon/kmon_input.h"
#include "kmon/kmon_module.h"
#include "kmon/kmon_settings.h"
#include "kmon/kobject_list.h"
#include "lib/libc_k/snprintf.h"
#include "types/static_object.h"

namespace {

enum : unsigned
{
  Report_height = 9999,   // no pager
  Report_width = 999,     // no cut lines
  Tcb_width = 80,
  Object_line_size = 257,
};

// A section with one command leaves the second pointer null, and write_sections skips it.
struct Section
{
  char const *heading;
  char const *commands[2];
};

Section const sections[] = {
  { "Threads [present]:", { "threadlist p" } },
  { "Threads [ready]:", { "threadlist r" } },
  { "Timeouts:", { "timeoutsdump" } },
  { "Kmem:", { "k m" } },
  { "Kernel info:", { "k c", "k f" } },
  { "IPI", { "ipi" } },
  { "CPU calls", { "cpucalls" } },
  { "RCU", { "rcupdate" } },
  { "Trace buffer:", { "tbufdumptext" } },
  { "Console output:", { "consolebuffer 1000" } },
};

void heading(char const *text)
{
  printf("%s\n%s\n", kmon_separator, text);
}

// The registry is a ring whose head is no object, so the walk starts behind the head and ends on
// reaching it again. The link is read after f returns, so f must not take its object out of the
// registry.
template<typename F>
void for_each_object(F f)
{
  Kobject_registry_node *const head = Kobject_registry::head();
  for (Kobject_registry_node *n = head->registry_next; n != head; n = n->registry_next)
    f(static_cast<Kobject *>(static_cast<Kobject_dbg *>(n)));
}

void objects()
{
  heading("Objects:");
  puts("System objects:");
  Kmon_kobject_list list;
  for_each_object([&](Kobject *o) {
    char text[Object_line_size];
    Strbuf b = { text, sizeof(text) };
    // Terminated up front, so an object for which show_item writes nothing still prints as an
    // empty line.
    text[0] = '\0';
    list.show_item(&b, o);
    // The precision limits the output to 256 characters, even if the text fills the buffer without
    // a terminator.
    printf("%.*s\n", int(sizeof(text) - 1), text);
  });
}

void tcbs()
{
  heading("TCBs:");
  // This saves the report's own width, not the user's: action has already set 999, and that value
  // is put back after the dumps.
  unsigned const width = kmon_settings.width;
  kmon_settings.width = Tcb_width;
  for_each_object([](Kobject *o) {
    if (!Kmon_kobject_list::is_thread(o))
      return;
    char cmd[24];
    snprintf(cmd, sizeof(cmd), "tcbdump %lx", (unsigned long)static_cast<Kobject_dbg *>(o)->debug_id);
    dbg_exec_text(cmd, true);
  });
  kmon_settings.width = width;
}

// Has the callback signature dbg_with_gzip_output takes, so the compressed and the plain report
// come from the same code. "Done" is written last and shows in a log that the report was not cut
// short.
void write_sections(void *)
{
  objects();
  for (Section const &s : sections)
    {
      heading(s.heading);
      for (char const *c : s.commands)
        if (c)
          dbg_exec_text(c, true);
    }
  tcbs();
  heading("Done");
}

class Report_module final : public Kmon_module
{
public:
  Report_module() : Kmon_module("INFO") {}

  Action_code action(int, void **, char const **, int *) override
  {
    // The commands run below read these global settings, so the user's values are saved here and
    // must be restored on both paths; otherwise the console would stay at 9999 lines by 999
    // columns.
    unsigned const height = kmon_settings.height, width = kmon_settings.width;
    kmon_settings.height = Report_height;
    kmon_settings.width = Report_width;
    putchar('\n');
#ifdef Q7_BENCH
    Mword const start = Sysreg::read_pmccntr();
#endif
    // Setting bit 0x20 folds upper case to lower, so 'C' (0x43) and 'c' (0x63) both ask for
    // compression. If the gzip call returns false, the report is written as plain text instead.
    if ((_arg | 0x20) == 'c' && dbg_with_gzip_output(write_sections, nullptr))
      {
#ifdef Q7_BENCH
        // Under icount the cycle counter counts executed instructions.
        Mword const instructions = Sysreg::read_pmccntr() - start;
#endif
        puts("Decode output with: uudecode -o - logfile | zcat");
#ifdef Q7_BENCH
        printf("bench: kmon_report_gzip_instructions %lu\n", (unsigned long)instructions);
#endif
      }
    else
      write_sections(nullptr);
    kmon_settings.height = height;
    kmon_settings.width = width;
    return Stay;
  }
  int num_cmds() const override { return 1; }
  Cmd const *cmds() const override { return _cmds; }

private:
  unsigned char _arg = 0;
  // The command's argument lands in _arg, which action then tests.
  Cmd const _cmds[1] = {
    { 0, "Y", "report", "%C", "Y{c}|report <compressed>\tsystem report", &_arg },
  };
};

Static_object<Report_module> report_module;

}

void kmon_init_system_report()
{
  report_module.construct();
}
