// "b": breakpoints and watchpoints of user code, programmed into the
// debug unit of every CPU in the debugger. A hit stops the system with its
// own entry message and switches its slot off on every CPU, so that the
// thread runs on once the debugger is left.

#include "kmon/breakpoints.h"

#include <stdio.h>

#include "kern/cpu_local.h"
#include "kern/kmon_hooks.h"
#include "kern/task.h"
#include "kern/thread.h"
#include "kern/arm/trap_state.h"
#include "kmon/debug_slots.h"
#include "kmon/debug_unit.h"
#include "kmon/kmon_input.h"
#include "kmon/kmon_mem.h"
#include "kmon/kmon_module.h"
#include "kmon/kmon_screen.h"
#include "kmon/kmon_state.h"
#include "types/static_object.h"

namespace {

enum : Mword
{
  Moe_shift = 2,
  Moe_mask = 0xf,
  Moe_breakpoint = 1,
  Moe_async_watchpoint = 2,
  Moe_sync_watchpoint = 10,
  Hsr_write = 1u << 6,
  Psr_thumb = 1u << 5,
  // WFAR holds the address of the watched instruction plus an offset that depends on its state, 8
  // in Arm and 4 in Thumb; debug_event_message subtracts it.
  Arm_wfar_offset = 8,
  Thumb_wfar_offset = 4,
};

// Set by the first command on a supported unit. Until then debuggers_event claims no event.
bool unit_ready;

// For example, a DSCR of 0x28 gives (0x28 >> 2) & 0xf = 10, a synchronous watchpoint.
Mword method_of_entry(Mword dscr)
{
  return (dscr >> Moe_shift) & Moe_mask;
}

// Runs fn(arg) on every CPU in the debugger, one after the other.
void on_every_cpu(void (*fn)(Mword arg, unsigned *cpu), Mword arg)
{
  // arg may be the address of a local of the caller, so each call has to finish before this
  // function returns. CPUs whose debugger state is zero are skipped.
  for (unsigned c = 0; c < Cpu_max; ++c)
    if (dbg_cpu_state(c))
      dbg_call_on_waiting_cpu(c, arg, fn, true);
}

// The new content of one slot, passed by address through on_every_cpu so that the CPUs reached all
// get the same values.
struct Slot_write
{
  bool watch;
  unsigned index;
  Debug_slot slot;
};

void write_slot(Mword arg, unsigned *)
{
  Slot_write const *w = reinterpret_cast<Slot_write const *>(arg);
  if (w->watch)
    Debug_unit::set_watchpoint(w->index, w->slot.value, w->slot.control);
  else
    Debug_unit::set_breakpoint(w->index, w->slot.value, w->slot.control);
}

void init_unit(Mword, unsigned *)
{
  Debug_unit::init();
}

// Switches off the breakpoints at address arg, or with arg's low bit the
// watchpoints of the aligned word (every one on a unit before v7.1, whose
// value register need not hold what was hit).
void disable_hit(Mword arg, unsigned *)
{
  Debug_ids const ids(Debug_unit::didr());
  bool const watch = arg & 1;
  // The watch flag takes the place of address bit 0, which the comparisons below mask off anyway.
  // A hit at 0x1006 arrives as 0x1007 and matches a value register holding 0x1004 (word aligned)
  // or 0x1000 (doubleword aligned).
  Address const a = arg & ~Mword(1);
  if (!watch)
    {
      // Bit 0 of the control register enables the slot; clearing it alone keeps the address and
      // the other settings.
      for (unsigned i = 0; i < ids.breakpoints && i < Debug_unit::Max_slots; ++i)
        if (Debug_unit::bvr(i) == a)
          Debug_unit::set_breakpoint(i, Debug_unit::bvr(i), Debug_unit::bcr(i) & ~Mword(1));
      return;
    }
  for (unsigned i = 0; i < ids.watchpoints && i < Debug_unit::Max_slots; ++i)
    if (ids.version <= 4 || Debug_unit::wvr(i) == (a & ~Mword(3)) || Debug_unit::wvr(i) == (a & ~Mword(7)))
      Debug_unit::set_watchpoint(i, Debug_unit::wvr(i), Debug_unit::wcr(i) & ~Mword(1));
}

struct Event_state
{
  Mword dscr, wfar;
};

// Has to run on the CPU that took the event, since the debug registers are per CPU. The result
// goes back through the caller's structure.
void read_event_state(Mword arg, unsigned *)
{
  Event_state *s = reinterpret_cast<Event_state *>(arg);
  s->dscr = Debug_unit::dscr();
  // v7.1 gives the watchpoint's instruction as the stop's pc and need not
  // have the register at all.
  s->wfar = Debug_ids(Debug_unit::didr()).version <= 4 ? Debug_unit::wfar() : 0;
}

void print_info(Mword, unsigned *cpu)
{
  Debug_ids const ids(Debug_unit::didr());
  char const *name = ids.version_name();
  printf("pCPU%d: Watchpoints=%ld Breakpoints=%ld Ctx_cmp=%ld \"%s\" variant=%lx rev=%lx\n",
         int(*cpu), long(ids.watchpoints), long(ids.breakpoints), long(ids.ctx_cmp),
         name ? name : "reserved", (unsigned long)ids.variant, (unsigned long)ids.revision);
}

// The message of a debug event that cpu took.
int debug_event_message(unsigned cpu, Strbuf *msg)
{
  Trap_state const *ts = kmon_cpu(cpu).entry_frame;
  Event_state s = { 0, 0 };
  dbg_call_on_waiting_cpu(cpu, reinterpret_cast<Mword>(&s), read_event_state, true);
  Mword hit;
  switch (method_of_entry(s.dscr))
    {
    case Moe_breakpoint:
      strbuf_printf(msg, "Break");
      hit = ts->pc;
      break;
    case Moe_async_watchpoint:
    case Moe_sync_watchpoint:
      {
        Address const data = ts->pfa;
        // Sized for a 32-bit word: the space and bracket, eight digits, the closing bracket and
        // the terminator make 12 bytes. The text stays empty when the CPU has no thread or the
        // word cannot be read.
        char value[12] = "";
        Mword word;
        Thread *const t = dbg_thread_of_cpu(cpu);
        if (t && !Kmon::peek_task(t->task(), data, &word, sizeof(word)))
          snprintf(value, sizeof(value), " [%lx]", (unsigned long)word);
        // Only a unit that records it names the instruction apart from the stop's pc.
        char from[15] = "";
        // In Arm state a WFAR of 0x8010 names the instruction at 0x8008. With a WFAR of zero the
        // subtraction wraps, but the test below then ignores the result.
        Mword const insn = s.wfar - ((ts->psr & Psr_thumb) ? Thumb_wfar_offset : Arm_wfar_offset);
        if (s.wfar && insn != ts->pc)
          snprintf(from, sizeof(from), " from %lx", (unsigned long)insn);
        strbuf_printf(msg, "Break on %s at %lx%s%s", (ts->error_code & Hsr_write) ? "wr" : "rd",
                      (unsigned long)data, value, from);
        // The low bit sends disable_hit to the watchpoints instead of the breakpoints.
        hit = data | 1;
        break;
      }
    default:
      // No slot is known to have fired here, so none is switched off.
      strbuf_printf(msg, "Unknown debug event 0x%lx", (unsigned long)method_of_entry(s.dscr));
      return 1;
    }
  on_every_cpu(disable_hit, hit);
  return 1;
}

// Events of the unit's slots are the debugger's: only it programs them.
bool debuggers_event(Mword dscr)
{
  Mword const moe = method_of_entry(dscr);
  return unit_ready && (moe == Moe_breakpoint || moe == Moe_async_watchpoint || moe == Moe_sync_watchpoint);
}

class Breakpoint_module final : public Kmon_module
{
public:
  Breakpoint_module() : Kmon_module("DEBUGGING") {}

  // Runs once per step of a dialogue. A step that needs more input sets a destination and a format
  // and returns Reparse; the next call recognises its step by that format. So "bi" asks for an
  // address and writes the breakpoint; "ba", "br" and "bw" ask for an address, then a length, and
  // write the watchpoint; "b-" asks for a type, then a slot number, and disables that slot.
  Action_code action(int, void **args, char const **fmt, int *) override
  {
    Debug_ids const ids(Debug_unit::didr());
    if (!ids.version_name())
      {
        puts("\nNo hardware debugging support available.");
        return Stay;
      }
    // Comes before any command touches the slot registers, and reaches the CPUs that are in the
    // debugger at this moment.
    if (!unit_ready)
      {
        on_every_cpu(init_unit, 0);
        unit_ready = true;
      }
    if (*fmt == Address_fmt)
      return address_read(args, fmt);
    if (*fmt == Length_fmt)
      return set_watchpoint(ids);
    if (*fmt == Type_fmt)
      return type_read(args, fmt);
    if (*fmt == Slot_fmt)
      return slot_read(ids);
    return first_key(ids, args, fmt);
  }

  int num_cmds() const override { return 1; }
  Cmd const *cmds() const override { return _cmds; }

private:
  Action_code first_key(Debug_ids const &ids, void **args, char const **fmt)
  {
    switch (_first)
      {
      case 'i': case 'a': case 'r': case 'w':
        {
          bool const watch = _first != 'i';
          // The slot is picked before the address is asked for, so a full unit is reported at
          // once. It is not reserved: nothing marks it as taken until write_everywhere programs
          // it.
          if (!free_slot(ids, watch, &_slot))
            {
              printf("\nNo more %spoints available.\n", watch ? "watch" : "break");
              return Stay;
            }
          *args = &_address;
          *fmt = Address_fmt;
          return Reparse;
        }
      case '-': case '+': case '*':
        *args = &_type;
        *fmt = Type_fmt;
        return Reparse;
      case 'l':
        list(ids);
        return Stay;
      case 'I':
        putchar('\n');
        on_every_cpu(print_info, 0);
        return Stay;
      default:
        return Error;
      }
  }

  Action_code address_read(void **args, char const **fmt)
  {
    if (_first != 'i')
      {
        *args = &_length;
        *fmt = Length_fmt;
        return Reparse;
      }
    Slot_write w = { false, _slot, breakpoint_slot(_address) };
    return write_everywhere(w);
  }

  Action_code set_watchpoint(Debug_ids const &ids)
  {
    Watch_access const access = _first == 'r' ? Watch_read : _first == 'w' ? Watch_write : Watch_any;
    Slot_write w = { true, _slot, {} };
    // When the range cannot be encoded, the slots of all CPUs stay as they were.
    if (!watchpoint_slot(ids, _address, _length, access, &w.slot))
      {
        printf("\nCannot watch %u bytes at %08lx.\n", unsigned(_length), (unsigned long)_address);
        return Stay;
      }
    return write_everywhere(w);
  }

  Action_code type_read(void **args, char const **fmt)
  {
    if (_type != 'b' && _type != 'w')
      return Stay;
    *args = &_slot;
    *fmt = Slot_fmt;
    return Reparse;
  }

  Action_code slot_read(Debug_ids const &ids)
  {
    bool const watch = _type == 'w';
    unsigned const count = watch ? ids.watchpoints : ids.breakpoints;
    // The typed number is held against both the unit's own count and Max_slots before it selects a
    // register.
    if (_slot >= count || _slot >= Debug_unit::Max_slots)
      {
        printf("\nNo %spoint %u: the CPU has %u.\n", watch ? "watch" : "break", unsigned(_slot), count);
        return Stay;
      }
    if (_first != '-')
      {
        printf("'%c' not yet handled\n", _first);
        return Stay;
      }
    // The content is read on the CPU running the command and then written to every CPU in the
    // debugger, which relies on the slots being programmed alike. Only bit 0 changes: a control
    // value of 0x1e7 becomes 0x1e6.
    Debug_slot s = watch ? Debug_slot{ Debug_unit::wvr(_slot), Debug_unit::wcr(_slot) }
                         : Debug_slot{ Debug_unit::bvr(_slot), Debug_unit::bcr(_slot) };
    Slot_write w = { watch, unsigned(_slot), { s.value, s.control & ~Mword(1) } };
    on_every_cpu(write_slot, reinterpret_cast<Mword>(&w));
    putchar('\n');
    return Stay;
  }

  Action_code write_everywhere(Slot_write const &w)
  {
    putchar('\n');
    on_every_cpu(write_slot, reinterpret_cast<Mword>(&w));
    char line[96];
    Strbuf b = { line, sizeof(line) };
    if (w.watch)
      print_watchpoint_line(&b, w.index, w.slot);
    else
      print_breakpoint_line(&b, w.index, w.slot);
    fputs(line, stdout);
    return Stay;
  }

  // Looks at the slots of the CPU running the command and takes the lowest one that is not
  // enabled. *slot stays untouched when there is none.
  static bool free_slot(Debug_ids const &ids, bool watch, Unsigned32 *slot)
  {
    unsigned const count = watch ? ids.watchpoints : ids.breakpoints;
    for (unsigned i = 0; i < count && i < Debug_unit::Max_slots; ++i)
      if (!slot_enabled(watch ? Debug_unit::wcr(i) : Debug_unit::bcr(i)))
        {
          *slot = i;
          return true;
        }
    return false;
  }

  // Reads the CPU running the command alone; slots of the others are not compared with it.
  static void list(Debug_ids const &ids)
  {
    putchar('\n');
    char line[96];
    for (unsigned i = 0; i < ids.breakpoints && i < Debug_unit::Max_slots; ++i)
      {
        Strbuf b = { line, sizeof(line) };
        print_breakpoint_line(&b, i, { Debug_unit::bvr(i), Debug_unit::bcr(i) });
        fputs(line, stdout);
      }
    for (unsigned i = 0; i < ids.watchpoints && i < Debug_unit::Max_slots; ++i)
      {
        Strbuf b = { line, sizeof(line) };
        print_watchpoint_line(&b, i, { Debug_unit::wvr(i), Debug_unit::wcr(i) });
        fputs(line, stdout);
      }
  }

  // action compares *fmt with these arrays by address, not by text, so each step needs its own
  // array and a literal of equal content would not be recognised.
  static constexpr char const Address_fmt[] = " addr=%8x";
  static constexpr char const Length_fmt[] = " len (1, 2, 4, ...)=%1x";
  static constexpr char const Type_fmt[] = " type (b or w)=%C";
  static constexpr char const Slot_fmt[] = " nr=%2x";

  // The answers typed so far. They have to outlive a single call of action, because later steps
  // use what earlier ones read: set_watchpoint needs the letter, slot, address and length
  // together.
  static inline unsigned char _first = 0;
  static inline unsigned char _type = 0;
  static inline Unsigned32 _slot = 0;
  static inline Unsigned8 _length = 0;
  static inline Unsigned32 _address = 0;
  static constexpr Cmd _cmds[1] = {
    { 0, "b", "bp", "%c", "b{i|a|r|w}<addr>\tset breakpoint on insn/access/read/write access\nb-{b|w}<nr>\tdisable breakpoint\nbl\tlist breakpoints\nbI\tshow info on hw debugging", &_first },
  };
};

Static_object<Breakpoint_module> breakpoint_module;

}

void kmon_init_breakpoints()
{
  breakpoint_module.construct();
  kmon_state.entry_message_hook = debug_event_message;
  kmon_debug_event_hook = debuggers_event;
}
