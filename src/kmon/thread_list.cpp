/*
 * Shows the thread lists, either as an interactive page with a cursor or printed at once. The
 * module's action picks the list from the letter typed and starts a Thread_list_view, or print_all
 * for the dump; both step through a Kmon_thread_walk and print through print_thread. The view
 * keeps just the top thread and a cursor row, and finds the other rows by walking on from the top.
 * A CPU number takes a second call of action, which is recognised by its format string.
 */
#include "kmon/thread_list.h"
#include "kmon/tcb_view.h"

#include <stdio.h>
#include <string.h>

#include "kern/cpu_local.h"
#include "kern/thread.h"
#include "kmon/kmon_input.h"
#include "kmon/kmon_module.h"
#include "kmon/kmon_screen.h"
#include "kmon/kmon_settings.h"
#include "kmon/kmon_status.h"
#include "kmon/thread_info.h"
#include "lib/libc_k/snprintf.h"
#include "types/static_object.h"

namespace {

enum : unsigned
{
  Line_size = 256,
  First_row = 2,
};

// Takes a fresh snapshot for each line, so the list shows the thread as it is at that moment. In
// full mode the state names may use 72 columns, whatever the screen width.
void print_thread(Thread *t, bool full)
{
  char line[Line_size];
  Strbuf b = { line, sizeof(line) };
  line[0] = '\0';
  Kmon_thread_info i;
  kmon_thread_info(t, &i);
  thread_line(&b, i, kmon_settings.width, full);
  fputs(line, stdout);
}

// The interactive list: a page of threads with a cursor.
class Thread_list_view
{
public:
  Thread_list_view(int cpu) : _walk(cpu), _title(cpu < 0 ? "present list" : "ready list") {}

  void run();

private:
  // With a height of 25 this gives 22 lines, which fill rows 2 to 23 below the header.
  unsigned page_lines() const { return kmon_settings.height - 3; }
  // Draws the page from _top on; the lines drawn.
  unsigned draw();
  Thread *at(unsigned line);
  // Moves the page by n lines (negative: up); the lines it moved.
  int scroll(int n);

  Kmon_thread_walk _walk;
  char const *_title;
  Thread *_top = nullptr;
  unsigned _cursor = 0;
};

// Leaves the walk unchanged, so it can be repeated after each key. Rows past the last thread are
// erased, or a short page would keep lines of the one before. An empty list returns 0.
unsigned Thread_list_view::draw()
{
  dbg_cursor(1, 1);
  printf("%s   id  cpu    name             pr     sp  wait    to%s state\033[m\033[K\n", "\033[33;1m", "");
  unsigned n = 0;
  for (Thread *t = _top; t && n < page_lines(); t = _walk.next(t), ++n)
    print_thread(t, false);
  for (unsigned l = n; l < page_lines(); ++l)
    printf("\033[K\n");
  dbg_status_line(_title, "<Space>=mode <CR>=select", "%-15s", Kmon_thread_walk::sort_names[_walk.sort]);
  return n;
}

// Follows the current sort order from _top; null when the list ends before that line.
Thread *Thread_list_view::at(unsigned line)
{
  Thread *t = _top;
  for (; t && line; --line)
    t = _walk.next(t);
  return t;
}

// Goes one thread at a time and stops early at either end. A return of 0 tells run that the page
// could not move, and run then moves the cursor to the edge instead.
int Thread_list_view::scroll(int n)
{
  int moved = 0;
  for (; n > 0; --n, ++moved)
    {
      Thread *const below = at(page_lines());
      if (!below)
        break;
      _top = _walk.next(_top);
    }
  for (; n < 0; ++n, --moved)
    {
      Thread *const p = _walk.prev(_top);
      if (!p)
        break;
      _top = p;
    }
  return moved;
}

void Thread_list_view::run()
{
  _top = _walk.first();
  dbg_clear_screen(1);
  for (;;)
    {
      unsigned const lines = draw();
      // The cursor is clamped after drawing, since only draw knows how many rows are filled. An
      // empty page puts it on row 0.
      unsigned const last = lines ? lines - 1 : 0;
      if (_cursor > last)
        _cursor = last;
      dbg_cursor(First_row + _cursor, 1);
      int const key = dbg_getkey();
      switch (key)
        {
        case Key_down:
        case 'j':
          if (_cursor < last)
            ++_cursor;
          else
            scroll(1);
          break;
        case Key_up:
        case 'k':
          if (_cursor)
            --_cursor;
          else
            scroll(-1);
          break;
        case Key_page_down:
        case 'J':
          if (!scroll(int(page_lines())))
            _cursor = last;
          break;
        case Key_page_up:
        case 'K':
          if (!scroll(-int(page_lines())))
            _cursor = 0;
          break;
        case Key_home:
        case 'H':
          _top = _walk.first();
          _cursor = 0;
          break;
        case Key_end:
        case 'L':
          // Pages down until nothing moves any more. The cursor is then set to the last row of a
          // full page, and the next pass pulls it back if the page is shorter.
          while (scroll(int(page_lines())))
            ;
          _cursor = page_lines() - 1;
          break;
        case ' ':
          {
            // Redrawn from the thread under the cursor in the new order.
            Thread *const t = at(_cursor);
            // The thread must be looked up before this line, because at() walks in the current
            // order. The modes go round: after By_task (3) comes 3 + 1 modulo 4, which is
            // Unsorted.
            _walk.sort = Kmon_thread_walk::Sort((_walk.sort + 1) % Kmon_thread_walk::Sorts);
            _top = t ? t : _walk.first();
            _cursor = 0;
            break;
          }
        case Key_lf:
        case Key_cr:
          // The screen comes back cleared, and the next pass draws the whole page again from the
          // same top and cursor.
          dbg_open_tcb(at(_cursor));
          break;
        default:
          if (dbg_leave_key(key))
            return;
          break;
        }
    }
}

void print_all(int cpu)
{
  Kmon_thread_walk w(cpu);
  putchar('\n');
  for (Thread *t = w.first(); t; t = w.next(t))
    print_thread(t, true);
}

class Thread_list_module final : public Kmon_module
{
public:
  Thread_list_module() : Kmon_module("INFO") {}

  Action_code action(int id, void **args, char const **fmt, int *) override
  {
    if (id == Cmd_dump)
      {
        // -1 selects the present list and 0 the ready list of CPU 0. Other letters print nothing.
        if (_kind == 'p' || _kind == 'r')
          print_all(_kind == 'p' ? -1 : 0);
        return Stay;
      }
    // Has to come before the switch: on the second call _kind is still 'c', and the switch would
    // ask for the number again. The pointers are compared, not the text, so both places must use
    // the same _cpu_fmt array.
    if (*fmt == _cpu_fmt)
      return show_cpu();
    switch (_kind)
      {
      case 'p':
        Thread_list_view(-1).run();
        return Stay;
      case 'r':
        Thread_list_view(0).run();
        return Stay;
      case 'c':
        *args = &_cpu;
        *fmt = _cpu_fmt;
        return Reparse;
      case 's':
        dbg_exec_text("ls", false);
        return Stay;
      case 't':
        dbg_exec_text("lt", false);
        return Stay;
      default:
        return Stay;
      }
  }

  int num_cmds() const override { return 2; }
  Cmd const *cmds() const override { return _cmds; }

private:
  enum : int { Cmd_list = 0, Cmd_dump = 1 };

  // CPU numbers the kernel has records for only.
  Action_code show_cpu()
  {
    // Copied and reset, so that no number is left over for the next command.
    int const cpu = _cpu;
    _cpu = 0;
    // The range is checked before the number is used as a CPU. A negative one must not get
    // through, since Thread_list_view would take it for the present list.
    if (cpu < 0 || cpu >= int(Cpu_max) || !cpu_online(Cpu_number(cpu)))
      printf("\nCPU %u is not online!\n", unsigned(cpu));
    else
      Thread_list_view(cpu).run();
    return Stay;
  }

  static constexpr char const _cpu_fmt[] = " cpu=%i\n";
  char _kind = 0;
  int _cpu = 0;
  // Kept in each object and not static, because the entries point to that object's own _kind,
  // where the typed letter is stored.
  Cmd const _cmds[2] = {
    { Cmd_list, "l", "list", "%C", "l{r|p}\tshow ready/present list", &_kind },
    { Cmd_dump, nullptr, "threadlist", "%C", nullptr, &_kind },
  };
};

Static_object<Thread_list_module> thread_list_module;

}

void kmon_init_thread_list() { thread_list_module.construct(); }
