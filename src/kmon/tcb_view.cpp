/*
 * Shows a thread's control block: its fields, its registers and a kernel stack that can be browsed
 * and edited, or the same as a plain dump. The commands, the object lists and dbg_open_tcb all end
 * in show_tcb, which prints the fields, picks the source of the registers and runs a Stack_view,
 * whose result says whether to leave or draw again. A thread's address doubles as the base of its
 * stack block, and much of the address arithmetic rests on that. Two hooks add the view on
 * debugger entry and the thread's name before the prompt.
 */
#include "kmon/tcb_view.h"

#include <stdio.h>

#include "kern/kernel_image.h"
#include "kern/kernel_task.h"
#include "kern/obj_space.h"
#include "kern/sched_context.h"
#include "kern/task.h"
#include "kern/thread.h"
#include "kern/timeout.h"
#include "kern/arm/entry_frame.h"
#include "kern/arm/sysreg.h"
#include "kmon/dump_view.h"
#include "kmon/cpu_views.h"
#include "kmon/kmon_edit_word.h"
#include "kmon/kmon_input.h"
#include "kmon/kmon_mem.h"
#include "kmon/kmon_module.h"
#include "kmon/kmon_printers.h"
#include "kmon/kmon_screen.h"
#include "kmon/kmon_sequence.h"
#include "kmon/kmon_settings.h"
#include "kmon/kmon_state.h"
#include "kmon/kmon_status.h"
#include "kmon/kobject_describe.h"
#include "kmon/kobject_handler.h"
#include "kmon/kobject_list.h"
#include "kmon/kobject_names.h"
#include "kmon/regs_print.h"
#include "kmon/tcb_stack.h"
#include "kmon/thread_info.h"
#include "kmon/thread_line.h"
#include "kmon/vcpu_print.h"
#include "types/static_object.h"

namespace {

typedef unsigned long ul;

enum : unsigned
{
  // The registers and the stack are placed by cursor position, so what print_fields prints must
  // end above this row.
  Regs_row = 11,
  Kernel_sp_row = 15,
  Stack_row = 17,
  State_width = 119,
  Time_size = 12,
  Describe_size = 128,
};

Kmon_dump_memory const kernel_memory = { Kmon::peek_task, Kmon::poke_task, Kmon_space_name };

// Kmon::peek reports success as 0, while Kmon_stack::read wants true.
bool read_word(Address a, Mword *v) { return !Kmon::peek(a, v, sizeof(*v)); }

char const *annotation(Mword v)
{
  if (kernel_image_contains(v))
    return "\033[34;1m";
  if (kobj_at(reinterpret_cast<void const *>(v)))
    return "\033[32;1m";
  return nullptr;
}

// The CPU whose entry frame lies in t's block, or -1.
int cpu_at_stop(Thread const *t)
{
  for (unsigned c = 0; c < Cpu_max; ++c)
    if (cpu_online(c) && kmon_cpu(c).entry_frame && dbg_cpu_thread(c) == reinterpret_cast<Address>(t))
      return int(c);
  return -1;
}

void print_time(Signed64 us)
{
  char text[Time_size];
  Strbuf b = { text, sizeof(text) };
  text[0] = '\0';
  if (us < 0)
    strbuf_printf(&b, "over");
  else
    dbg_print_time_ns(&b, us * 1000, false);
  printf("%-13s", text);
}

void print_cap_object(Thread *t, Mword cap)
{
  // The low 12 bits of the capability are not part of the index: 0x12000 looks up entry 0x12. A
  // thread without a task, a missing entry and an empty one all print as a null reference.
  Task *const task = t->task();
  Obj_space::Entry const *const e = task ? task->obj_space()->entry(cap >> 12) : nullptr;
  kobj_print_ref(e && e->present() ? e->iface()->debug_record() : nullptr, 3);
}

void print_vcpu_lines(Thread *t)
{
  fputs("vCPU    : ", stdout);
  Vcpu_state const *const v = dbg_vcpu_of(t);
  if (!v)
    {
      fputs("---\nvCPU    : ---\n", stdout);
      return;
    }
  printf("%08lx/%08lx S=", ul(reinterpret_cast<Address>(v)), ul(t->vcpu_state_user()));
  kobj_print_ref(t->vcpu_user_task(), 3);
  putchar('\n');
  print_vcpu_tcb_line(v);
}

void print_fields(Thread *t)
{
  Kmon_thread_info info;
  kmon_thread_info(t, &info);
  fputs("thread  : ", stdout);
  kobj_print_ref(t, 3);
  printf(" <%p> ", static_cast<void *>(t));
  printf("\tCPU: %u:%u ", info.home_cpu, info.cpu);
  printf("\tprio: %02x\n", info.prio);
  printf("state   : %03lx ", ul(info.state));
  char names[State_width + 1];
  Strbuf b = { names, sizeof(names) };
  names[0] = '\0';
  thread_state_names(&b, info.state, State_width);
  fputs(names, stdout);
  fputs("\nwait for: ", stdout);
  if (!t->ipc_partner())
    fputs("---  ", stdout);
  else
    kobj_print_ref(t->ipc_partner(), 4);
  fputs("\tpolling: ", stdout);
  if (info.state & Thread_send_wait)
    kobj_print_ref(t->ipc_partner(), 3);
  else
    fputs("   ", stdout);
  fputs("\trcv descr: ", stdout);
  // Receive wait must be the one IPC bit set, and the pointer is tested before the descriptor is
  // read through it.
  if ((info.state & Thread_ipc_mask) == Thread_rcv_wait && t->rcv_regs())
    printf("%08lx", ul(*t->rcv_regs()));
  else
    fputs("        ", stdout);
  fputs("\t\t\ttimeout  : ", stdout);
  // The remaining time is measured from kmon_state.entry_time, not from a clock read here. A
  // timeout already past gives a negative value, which prints as "over".
  if (Timeout const *const to = t->timeout(); to && to->is_set())
    print_time(Signed64(to->expiry() - kmon_state.entry_time));
  fputs("\ncpu time: ", stdout);
  print_time(Signed64(t->consumed_time()));
  printf("\t\ttimeslice: %llu us\npager\t: ", (unsigned long long)(t->sched() ? t->sched()->quantum() : 0));
  print_cap_object(t, t->pager());
  fputs("\ttask     : ", stdout);
  if (!t->task() || t->task() == kernel_task())
    fputs(" kernel        ", stdout);
  else
    printf("D:%4lx         ", ul(t->task()->debug_id));
  fputs("\nexc-hndl: ", stdout);
  print_cap_object(t, t->exc_handler());
  printf("\tUTCB     : %08lx/%08lx\n", ul(t->utcb_user()), ul(reinterpret_cast<Address>(t->utcb_kernel())));
  print_vcpu_lines(t);
}

// The interactive part: a cursor over the block's words.
class Stack_view
{
public:
  Stack_view(Thread *t, Address sp, int level)
  : _t(t), _level(level), _stack{ reinterpret_cast<Address>(t), kmon_settings.width, read_word, annotation, false }
  {
    unsigned const pos = unsigned((sp - _stack.base) / 4);
    _row_count = kmon_settings.height - Stack_row - 1;
    unsigned const line = pos / _stack.words_per_line();
    _first = line >= _row_count ? line - _row_count / 2 : 0;
    _row = line - _first;
    _col = pos % _stack.words_per_line();
  }

  // Gives 0 to leave the view, 1 to have show_tcb draw everything again, and 2 when Home leads
  // back from a nested view to its caller.
  int run();

private:
  Address cursor() const { return _stack.line_address(_first + _row) + 4 * _col; }
  void draw() const
  {
    for (unsigned i = 0; i < _row_count; ++i)
      {
        dbg_cursor(Stack_row + i, 1);
        if (_first + i < _stack.lines())
          _stack.print_line(_first + i, cursor());
        fputs("\033[K", stdout);
      }
  }
  void status() const;
  void edit();
  int follow();

  Thread *_t;
  int _level;
  Kmon_stack _stack;
  unsigned _row_count, _first, _row, _col;
};

void Stack_view::status() const
{
  Address const a = cursor();
  Mword v = 0;
  // The last line can be wider than what is left of the block, so the address is checked before
  // the read.
  bool const ok = a < _stack.base + Kmon_stack::Block_size && read_word(a, &v);
  char text[Describe_size];
  Strbuf b = { text, sizeof(text) };
  text[0] = '\0';
  // The 20 is the size of the frame's five words: the word 8 bytes below the block's top has index
  // (20 - 8) / 4 = 3, which is PC.
  if (_stack.in_frame(a))
    strbuf_printf(&b, "Return frame: %s",
                  dbg_frame_word_name(unsigned((a - (_stack.base + Kmon_stack::Block_size - 20)) / 4)));
  else if (ok && kernel_image_contains(v))
    strbuf_printf(&b, "Kernel code");
  else if (Kobject *const o = ok ? kobj_at(reinterpret_cast<void const *>(v)) : nullptr)
    kobj_describe(&b, nullptr, o, true);
  dbg_status_line("tcb", "<CR>=dump <Space>=Disas", "%08lx %s", ul(a), text);
}

void Stack_view::edit()
{
  Address const a = cursor();
  Mword old;
  if (!read_word(a, &old))
    return;
  dbg_status_line("tcb", nullptr, "edit <%08lx> = %08lx", ul(a), ul(old));
  // Matches print_line: 8 characters of address, then a blank and 8 digits for each word. The
  // digits of column 0 start at screen column 10, those of column 2 at 28. The old digits are
  // blanked first, and the cursor is then put back.
  dbg_cursor(Stack_row + _row, 9 + 9 * _col + 1);
  printf("%8s", "");
  dbg_cursor(Stack_row + _row, 9 + 9 * _col + 1);
  Unsigned32 v;
  if (dbg_read_word_commit(&v, 0))
    {
      Mword const w = v;
      Kmon::poke(a, &w, sizeof(w));
    }
}

// Return: the dump at the word's value, in the thread's task for the
// words of the entry frame.
int Stack_view::follow()
{
  Address const a = cursor();
  Mword v;
  if (a >= _stack.base + Kmon_stack::Block_size || !read_word(a, &v))
    return 1;
  Kmon_dump_view view(&kernel_memory, _stack.in_frame(a) ? _t->task() : nullptr, 1);
  dbg_clear_screen(0);
  return view.show_at(v);
}

int Stack_view::run()
{
  draw();
  for (;;)
    {
      status();
      int const key = dbg_getkey();
      dbg_cursor(kmon_settings.height, 6);
      // Tested before the scroll keys, so Home leaves a nested view, while at level 0 it goes on
      // to dbg_scroll_key.
      if (key == Key_home && _level > 0)
        return 2;
      // Holds pointers to _first, _row and _col, so dbg_scroll_key moves the view in place. It is
      // built anew for each key; 1023 is the index of the block's last word.
      Kmon_scroll const s = { _stack.words_per_line(), _row_count, _stack.lines() - _row_count,
                              Kmon_stack::Words - 1, &_first, &_row, &_col };
      bool changed;
      switch (key)
        {
        case 'e':
          edit();
          draw();
          continue;
        case Key_cr:
        case Key_lf:
          if (!follow())
            return 0;
          return 1;
        case Key_esc:
          dbg_clear_status();
          return 0;
        case ' ':
        case 'u':
          continue;
        case 'C':
          _stack.annotate = !_stack.annotate;
          draw();
          continue;
        case Key_tab:
          draw();
          continue;
        default:
          if (dbg_scroll_key(key, s, &changed))
            {
              draw();
              continue;
            }
          if (dbg_push_command_key(key))
            return 0;
        }
    }
}

}

// A null t means the current thread. With dump everything is printed once and the result is 0.
// Otherwise a Stack_view runs; its result 1 starts the loop again, so the fields and registers are
// read afresh, while 0 and 2 go to the caller.
int show_tcb(Thread *t, int level, bool dump)
{
  for (;;)
    {
      if (!t)
        t = dbg_current_thread();
      if (!t)
        return 0;
      if (!level && !dump)
        dbg_clear_screen(1);
      int const cpu = cpu_at_stop(t);
      Trap_state *const ts = cpu >= 0 ? kmon_cpu(unsigned(cpu)).entry_frame : nullptr;
      // A thread that a CPU was stopped in has its entry frame on its own stack, so the frame's
      // address serves as the stack pointer. For other threads the saved kernel_sp is used.
      Address const sp = ts ? reinterpret_cast<Address>(ts) : t->kernel_sp();
      print_fields(t);
      if (dump)
        printf("kernel SP=%08lx\n", ul(sp));
      bool const user = t->task() && t->task() != kernel_task();
      // Initial_kernel_sp serves as an offset into the block. The frame there is shown for a
      // thread with a user task that no CPU was stopped in.
      Entry_frame const *const frame
        = reinterpret_cast<Entry_frame const *>(reinterpret_cast<Address>(t) + Context::Initial_kernel_sp);
      if (ts)
        {
          if (!dump)
            dbg_cursor(Regs_row, 1);
          print_entry_regs(ts, Sysreg::read_tpidrurw(), Sysreg::read_tpidruro());
        }
      else if (user)
        print_user_regs(frame);
      else if (!dump)
        {
          dbg_cursor(Kernel_sp_row, 1);
          printf("kernel SP=%08lx", ul(sp));
        }
      Kmon_stack const stack = { reinterpret_cast<Address>(t), kmon_settings.width, read_word, annotation, false };
      if (dump)
        {
          stack.print_dump(sp);
          return 0;
        }
      int const r = Stack_view(t, sp, level).run();
      if (r != 1)
        return r;
      // Back from a nested dump: draw everything again.
    }
}

void dbg_open_tcb(Thread *t)
{
  if (!t)
    return;
  // Level 1 makes Home leave the view. How it was left does not matter here, as the screen is
  // cleared either way.
  show_tcb(t, 1, false);
  dbg_clear_screen(1);
}

namespace {

bool show_at_entry;

void push_t_at_entry()
{
  if (show_at_entry)
    {
      // "_" is Return: the block of the thread that entered.
      dbg_pushed_command_key = 0;
      // Queues the keys as if typed, in the form the prompt's mode expects. A command key still
      // pending is dropped above in their favour.
      for (char const *k = dbg_short_mode ? "t_" : "tcb_"; *k; ++k)
        dbg_push_key(*k);
    }
}

Kmon_hook enter_hook = { push_t_at_entry, nullptr };

void thread_name_before_prompt()
{
  Thread *const t = dbg_current_thread();
  char const *const name = t ? Kmon_kobject_names::name_of(t) : nullptr;
  if (name && *name)
    printf("[%*.*s] ", int(Kmon_name_bytes), int(Kmon_name_bytes), name);
}

Kmon_prompt_hook prompt_hook = { thread_name_before_prompt, nullptr };

class Tcb_module final : public Kmon_module
{
public:
  Tcb_module() : Kmon_module("INFO") {}

  // Called again for each piece of input. The first call finds in _key what "%C" read; "?", "a"
  // and a thread id then replace *args and *fmt and ask for another parse, and the next call
  // recognises its stage by the format pointer. The comparison is by address, so each format must
  // remain one array and not be repeated as a literal.
  Action_code action(int id, void **args, char const **fmt, int *next_key) override
  {
    if (*fmt == Object_fmt)
      {
        Thread *const t = dbg_as_thread(_object);
        // Cleared so that the next command does not find this object again.
        _object = nullptr;
        if (t)
          show_tcb(t, 0, id == Cmd_dump);
        else if (id != Cmd_dump)
          puts("\nNot a thread");
        return Stay;
      }
    if (*fmt == Addr_fmt)
      {
        putchar('\n');
        // Rounds down to the start of a block, so an address inside a thread's stack leads to the
        // thread. The mask needs Context::Size to be a power of two.
        kobj_print_ref(reinterpret_cast<void const *>(_address & ~Address(Context::Size - 1)), 3);
        putchar('\n');
        return Stay;
      }
    if (*fmt == Raw_fmt)
      {
        show_tcb(dbg_as_thread(kobj_at(reinterpret_cast<void const *>(_address))), 0, false);
        return Stay;
      }
    switch (_key)
      {
      case Key_cr:
      case Key_lf:
      case ' ':
        show_tcb(nullptr, 0, id == Cmd_dump);
        return Stay;
      case '+':
      case '-':
        printf("%c\n", _key);
        show_at_entry = _key == '+';
        return Stay;
      case '?':
        dbg_echo('?');
        *args = &_address;
        *fmt = Addr_fmt;
        return Reparse;
      case 'a':
        dbg_echo('a');
        *args = &_address;
        *fmt = Raw_fmt;
        return Reparse;
      // Another key is taken as the start of a thread id: it goes back through next_key, so that
      // the "%q" parse sees it as its first character.
      default:
        *next_key = _key;
        *args = &_object;
        *fmt = Object_fmt;
        return Reparse_keep_key;
      }
  }

  int num_cmds() const override { return 2; }
  Cmd const *cmds() const override { return _cmds; }

private:
  enum : int { Cmd_show = 0, Cmd_dump = 1 };
  static constexpr char const Object_fmt[] = "%q";
  static constexpr char const Addr_fmt[] = " addr=%08lx => ";
  static constexpr char const Raw_fmt[] = " tcb=%x => ";

  // Static because the constexpr command table holds &_key, and because the values must last from
  // one call of action to the next.
  static inline unsigned char _key = 0;
  static inline void *_object = nullptr;
  static inline unsigned long _address = 0;
  static constexpr Cmd _cmds[2] = {
    { Cmd_show, "t", "tcb", "%C", "t[<threadid>]\tshow current/given thread control block (t{+|-} show infos on every entry)",
      &_key },
    { Cmd_dump, nullptr, "tcbdump", "%C", nullptr, &_key },
  };
};

Static_object<Tcb_module> tcb_module;

// Return on a thread in the lists opens its control block; its line in
// the lists and its record say where it runs and whose it is.
class Thread_handler final : public Kmon_kobject_handler
{
public:
  Thread_handler() : Kmon_kobject_handler(&Thread::type_desc) {}

  int show(Kobject *o, int level) override
  {
    // The 1 reports that Home was pressed; leaving in another way gives 0.
    return show_tcb(static_cast<Thread *>(o), level, false) == 2 ? 1 : 0;
  }

  void short_text(Strbuf *b, Kobject *o, bool) override
  {
    Thread *const t = static_cast<Thread *>(o);
    if (is_idle(t))
      strbuf_printf(b, " {KERNEL}");
    strbuf_printf(b, " C=%u", unsigned(t->home_cpu()));
    if (t->cpu() != t->home_cpu())
      strbuf_printf(b, ":%u", unsigned(t->cpu()));
    char const *const cur = cpu_at_stop(t) >= 0 ? " \033[32mcur\033[m" : "";
    // True for a null task as well, so the other branch can read the task's debug_id.
    if (in_kernel_task(t))
      strbuf_printf(b, " R=%ld rdy%s", long(t->ref_count()), cur);
    else
      strbuf_printf(b, " S=D:%lx R=%ld%s%s", ul(t->task()->debug_id), long(t->ref_count()),
                    t->in_ready_list() ? " rdy" : "", cur);
  }

  bool object_info(Kmon_object_record *r, Kobject *o) override
  {
    Thread *const t = static_cast<Thread *>(o);
    r->set_kind(Kmon_object_record::Thread);
    r->bytes[Idle_at] = is_idle(t);
    r->bytes[Ran_at] = cpu_at_stop(t) >= 0;
    r->bytes[Ready_at] = t->in_ready_list();
    r->bytes[Kernel_at] = in_kernel_task(t);
    r->put32(Home_cpu_at, t->home_cpu());
    r->put32(Cpu_at, t->cpu());
    r->put64(Refs_at, Unsigned64(Signed64(Smword(t->ref_count()))));
    return true;
  }

  Kobject *follow_link(Kobject *o) override
  {
    Thread *const t = static_cast<Thread *>(o);
    // A user thread links to its task; a kernel thread, whose task may be null, links to itself.
    return in_kernel_task(t) ? o : static_cast<Kobject *>(t->task());
  }

  bool key(Kobject *o, int key) override
  {
    Thread *const t = static_cast<Thread *>(o);
    if (key == 'S')
      {
        dbg_clear_screen(0);
        print_sender_list("Thread", ul(t->debug_id), t->sender_list(), true);
        fputs("\033[K", stdout);
        dbg_getkey();
        return true;
      }
    if (key == 'z')
      {
        dbg_clear_screen(0);
        dbg_print_utcb_and_vcpu(t);
        dbg_getkey();
        return true;
      }
    return false;
  }

  char const *extra_text(Kobject *) override { return "S=sndlist z=UTCB/vCPU"; }

private:
  enum : unsigned
  {
    // Byte offsets in the record: four flags from 24, 32-bit CPU numbers at 28 and 32, and the
    // 64-bit reference count at 40. Bytes 36 to 39 are not written here.
    Idle_at = 24, Ran_at = 25, Ready_at = 26, Kernel_at = 27, Home_cpu_at = 28, Cpu_at = 32, Refs_at = 40,
  };
  static bool in_kernel_task(Thread *t) { return !t->task() || t->task() == kernel_task(); }
  static bool is_idle(Thread *t)
  {
    // The range test comes first, since home_cpu selects the per-CPU data. A thread is idle when
    // it is the kernel context of its home CPU.
    return t->home_cpu() < Cpu_max && Context::kernel_context.cpu(t->home_cpu()) == static_cast<Context *>(t);
  }
};

Static_object<Thread_handler> thread_handler;

}

void kmon_init_tcb_view()
{
  tcb_module.construct();
  dbg_add_hook(&kmon_state.enter_hooks, &enter_hook);
  dbg_add_prompt_hook(&prompt_hook);
  kobj_handler_register(thread_handler.construct());
}
