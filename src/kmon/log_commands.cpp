// "I" and "P": the first key says what, some take a second key and a
// number read after a prompt.

#include "kmon/log_commands.h"

#include <stdio.h>

#include "kmon/ipc_log.h"
#include "kmon/kmon_input.h"
#include "kmon/kmon_module.h"
#include "kmon/log_filters.h"
#include "types/static_object.h"

namespace {

enum : int { Cmd_ipc, Cmd_pf };

// These keys change no setting and only ask for the status lines.
bool status_key(int key) { return key == Key_cr || key == Key_lf || key == ' '; }

// A command that needs a number takes two passes through action. The first sets args and fmt and
// returns Reparse; the second arrives with that same fmt and ends in restricted. What must survive
// between the passes is kept in the static members.
class Log_commands final : public Kmon_module
{
public:
  Log_commands() : Kmon_module("MONITORING") {}

  Action_code action(int id, void **args, char const **fmt, int *) override
  {
    // The formats are compared by address. Each is an array of its own, so the pointer tells which
    // restriction the number just read belongs to, and _key is not looked at again.
    if (*fmt == Thread_eq || *fmt == Thread_ne || *fmt == Task_eq || *fmt == Task_ne || *fmt == Range_fmt)
      return restricted(*fmt);
    if (!status_key(_key))
      dbg_echo(_key);
    Action_code const r = id == Cmd_ipc ? ipc_key(args, fmt) : pf_key(args, fmt);
    // Error and Reparse leave here; the status is shown only when the command is complete.
    if (r != Stay)
      return r;
    putchar('\n');
    show_status();
    return Stay;
  }
  int num_cmds() const override { return 2; }
  Cmd const *cmds() const override { return _cmds; }

private:
  void show_status()
  {
    if (_ipc)
      show_ipc_logging();
    else
      show_pf_logging();
  }

  // The second key of a command, echoed.
  static int second_key()
  {
    int const key = dbg_getkey();
    dbg_echo(key);
    return key;
  }

  // The number is in: where it goes.
  Action_code restricted(char const *fmt)
  {
    if (fmt == Thread_eq || fmt == Thread_ne)
      {
        // _ipc still holds the choice of the first pass, so the two thread formats can serve both
        // logs.
        Mword &thread = _ipc ? kmon_ipc_log.thread : kmon_pf_log.thread;
        bool &inverted = _ipc ? kmon_ipc_log.thread_inverted : kmon_pf_log.thread_inverted;
        thread = _number;
        inverted = fmt == Thread_ne;
      }
    else if (fmt == Task_eq || fmt == Task_ne)
      {
        // The task formats are set only by ipc_key, so there is no page-fault case to tell apart.
        kmon_ipc_log.task = _number;
        kmon_ipc_log.task_inverted = fmt == Task_ne;
      }
    else
      {
        // The bounds are stored as typed, without sorting: a first number above the second makes
        // pf_log_passes select the addresses outside the range.
        kmon_pf_log.pf_start = _range[0];
        kmon_pf_log.pf_end = _range[1];
      }
    putchar('\n');
    show_status();
    return Stay;
  }

  Action_code read_number(void **args, char const **fmt, char const *prompt, char const *next)
  {
    fputs(prompt, stdout);
    // Clearing keeps an earlier number from being applied again if the reader stores nothing; 0
    // then means any thread or task.
    _number = 0;
    *args = &_number;
    *fmt = next;
    return Reparse;
  }

  Action_code ipc_key(void **args, char const **fmt)
  {
    _ipc = true;
    switch (_key)
      {
      case '+': set_ipc_logging(1); return Stay;
      case '*': set_ipc_logging(2); return Stay;
      case '-': set_ipc_logging(0); return Stay;
      // These three need a second key, which is read below; the other cases are finished or
      // refused without waiting for one.
      case 'S': case 'R': case 'r': break;
      // A status key counts as success, so action goes on to print the status; an unknown key does
      // not get that far.
      default: return status_key(_key) ? Stay : Error;
      }
    int const second = second_key();
    if (_key == 'S' && (second == '+' || second == '-'))
      set_ipc_logging(second == '+' ? 3 : 0);
    else if (_key == 'R' && (second == '+' || second == '-'))
      kmon_ipc_log.with_results = second == '+';
    else if (_key == 'r' && second == '-')
      {
        // This lifts the thread, task and send-only restrictions together but leaves logging
        // itself switched on or off as it was.
        tbuf_clear_ipc_restrictions();
        fputs(" IPC logging restrictions disabled", stdout);
      }
    else if (_key == 'r' && (second == 't' || second == 'T'))
      return read_number(args, fmt, " restrict to thread", second == 't' ? Thread_eq : Thread_ne);
    else if (_key == 'r' && (second == 'a' || second == 'A'))
      return read_number(args, fmt, " restrict to task", second == 'a' ? Task_eq : Task_ne);
    else if (_key == 'r' && second == 's')
      kmon_ipc_log.send_only = true;
    else
      return Error;
    return Stay;
  }

  Action_code pf_key(void **args, char const **fmt)
  {
    _ipc = false;
    switch (_key)
      {
      case '+': set_pf_logging(true, false); return Stay;
      case '*': set_pf_logging(true, true); return Stay;
      // The second argument has no effect here, because set_pf_logging stores it only when
      // switching on.
      case '-': set_pf_logging(false, false); return Stay;
      case 'r': break;
      default: return status_key(_key) ? Stay : Error;
      }
    int const second = second_key();
    if (second == '-')
      {
        tbuf_clear_pf_restrictions();
        fputs(" pagefault restrictions disabled", stdout);
        return Stay;
      }
    if (second == 't' || second == 'T')
      return read_number(args, fmt, " restrict to thread", second == 't' ? Thread_eq : Thread_ne);
    // The range has no inverted key like T: the order of its two bounds expresses that.
    if (second == 'x')
      {
        fputs(" restrict to addr in ", stdout);
        // Two zero bounds mean any address, so an entry that stores nothing sets no restriction.
        _range[0] = _range[1] = 0;
        *args = _range;
        *fmt = Range_fmt;
        return Reparse;
      }
    return Error;
  }

  static constexpr char const Key_fmt[] = "%C";
  static constexpr char const Thread_eq[] = "==%x";
  static constexpr char const Thread_ne[] = "!=%x";
  static constexpr char const Task_eq[] = "==%3x";
  static constexpr char const Task_ne[] = "!=%3x";
  static constexpr char const Range_fmt[] = "[%p-%p]";
  // This has to be static: the constexpr command table below holds its address, which must be a
  // constant.
  static inline unsigned char _key = 0;
  static inline bool _ipc = false;
  // The width matches the %x conversions that store into it; it is widened when copied to the
  // Mword settings.
  static inline Unsigned32 _number = 0;
  static inline Address _range[2] = {};
  static constexpr Cmd _cmds[2] = {
    { Cmd_ipc, "I", "I", Key_fmt,
      "I{+|-|*|R{+|-}|T{+|-}}\ton/off/buffer ipc logging, on/off result, tracing\n"
      "IS{+|-}\tipc \033[1mwithout\033[m shortcut on/off\n"
      "Ir{t|T|a|A|s|-}\trestrict ipc log to (!)thread/(!)task/snd-only/clr",
      &_key },
    { Cmd_pf, "P", "P", Key_fmt,
      "P{+|-|*}\ton/off/buffer pagefault logging\nPr{t|T|x|-}\trestrict pagefault log to (!)thread/addr/clr",
      &_key },
  };
};

Static_object<Log_commands> log_commands;

}

void kmon_init_log_commands() { log_commands.construct(); }
