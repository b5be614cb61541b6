// The text of each kernel log event's records, after the common prefix.
// Kernel objects are named by their debug ids; no pointer in a record is
// followed except after checking it still names a registered object.

#include "kmon/tbuf_event_formatters.h"

#include "kern/irq_base.h"
#include "kern/irq_chip.h"
#include "kern/kobject_dbg.h"
#include "lib/libc_k/snprintf.h"

namespace {

// Turns the payload of kernel log events into text, with one table of operations per event. The
// line formatter writes the common prefix and then calls the table's print function, which reads
// the payload at fixed offsets and appends to the same buffer. Most events supply just a printer
// and share default level, match and partner functions that return 0. DRQ records also have a
// level and a match function, which relate the records of one request.
typedef unsigned long ul;

enum : Unsigned32 { Context_block = 4096 };   // the block a context and its stack live in

// A negative result for an address that is not registered is converted to unsigned, so -1 shows as
// ffffffff where long has 32 bits.
ul id(Unsigned32 addr) { return ul(Kobject_registry::id_of(reinterpret_cast<void const *>(addr))); }
void *ptr(Unsigned32 v) { return reinterpret_cast<void *>(Address(v)); }

// The context whose block holds the stack address sp.
Unsigned32 stack_owner(Unsigned32 sp) { return sp & ~(Context_block - 1); }

// The lock count is shown when it is not zero: inside the "want" bracket if the wanted context
// differs from the destination, otherwise in a bracket of its own.
void print_csw(Tbuf_record const *r, Strbuf *b)
{
  Unsigned32 const dest = r->word(Csw_dest), wanted = r->word(Csw_wanted);
  Unsigned32 const lock = r->word(Csw_lock);
  // A stack pointer of 0xf0012f40 belongs to the context at 0xf0012000. The owner is printed when
  // it is not the recording context, that is, when the switch ran on another context's stack.
  if (stack_owner(r->word(Csw_sp)) != r->ctx)
    strbuf_printf(b, "(%lx)", id(stack_owner(r->word(Csw_sp))));
  strbuf_printf(b, " ==> %lx ", id(dest));
  if (wanted != dest)
    {
      strbuf_printf(b, "(want %lx", id(wanted));
      if (lock)
        strbuf_printf(b, " lck %lu", ul(lock));
      strbuf_printf(b, ") ");
    }
  else if (lock)
    strbuf_printf(b, "(lck %lu) ", ul(lock));
  strbuf_printf(b, " krnl %08lx @ %08lx", ul(r->word(Csw_kernel_ip)), ul(r->ip));
}

char const *const drq_kinds[] = { "send", "do send", "do request", "send reply", "do reply", "done" };
// Parallel to drq_kinds and indexed by the same number, so a new kind needs an entry in both
// tables and a higher limit in print_drq and drq_level.
unsigned char const drq_levels[] = { 2, 3, 4, 5, 6, 255 };

// The target appears both as debug id and as address, so the line still identifies it when the id
// lookup finds nothing.
void print_drq(Tbuf_record const *r, Strbuf *b)
{
  Unsigned32 const kind = r->word(Drq_kind);
  strbuf_printf(b, "%s(%s) rq=%p to ctxt=%lx/%p (func=%p) cpu=%u", kind < 6 ? drq_kinds[kind] : "unk",
                r->get<Unsigned8>(Drq_wait) ? "wait" : "no-wait", ptr(r->word(Drq_request)),
                id(r->word(Drq_target)), ptr(r->word(Drq_target)), ptr(r->word(Drq_func)),
                unsigned(r->word(Drq_cpu)));
}

int drq_level(Tbuf_record const *r)
{
  Unsigned32 const kind = r->word(Drq_kind);
  return kind < 6 ? drq_levels[kind] : 0;
}

// Two records belong together when their type, request address and function agree. The result is
// the level of o, at least 2 for a known kind, so it also serves as a yes; an unknown kind gives
// 0, the same as no match.
int drq_match(Tbuf_record const *r, Tbuf_record const *o)
{
  if (o->kind() != r->kind() || o->word(Drq_request) != r->word(Drq_request)
      || o->word(Drq_func) != r->word(Drq_func))
    return 0;
  return drq_level(o);
}

void print_exr(Tbuf_record const *r, Strbuf *b)
{
  Unsigned32 const f = r->word(Exr_flags);
  // Flags of 0x30000 print "Cancel,TrExc", 0x10000 prints "Cancel", 0x20000 prints "TrExc", and
  // with neither bit set the text is "0". Other bits are not shown.
  bool const cancel = f & Exr_cancel, trexc = f & Exr_trigger_exception;
  strbuf_printf(b, "D=%lx ip=%lx sp=%lx op=%s%s%s", ul(r->word(Exr_thread)), ul(r->word(Exr_ip)),
                ul(r->word(Exr_sp)), cancel ? "Cancel" : (trexc ? "" : "0"),
                cancel && trexc ? "," : "", trexc ? "TrExc" : "");
}

void print_ieh(Tbuf_record const *r, Strbuf *b) { strbuf_printf(b, "InvCap C:%lx", ul(r->word(36))); }

void print_exc(Tbuf_record const *r, Strbuf *b)
{
  strbuf_printf(b, "#%02x: err=%08x @ %08lx", 0, unsigned(r->word(36)), ul(r->ip));
}

// An event without text of its own still needs a function here, because the line formatter calls
// print without testing it for null.
void print_nothing(Tbuf_record const *, Strbuf *) {}

void print_gate(Tbuf_record const *r, Strbuf *b)
{
  strbuf_printf(b, "D-gate=%lx D-thread=%lx L=%lx", ul(r->word(Gate_id)), ul(r->word(Gate_thread)),
                ul(r->word(Gate_label)));
}

// The chip's name only while the object is still registered and bound to it.
char const *chip_name(Unsigned32 irq, Unsigned32 chip)
{
  // A zero chip word is settled first, without looking at the interrupt object.
  if (!chip)
    return "Soft";
  // This test has to come before the read of i->chip, since the object may have been deleted after
  // the record was written.
  if (Kobject_registry::id_of(ptr(irq)) < 0)
    return "?";
  Irq_base const *i = static_cast<Irq_base const *>(ptr(irq));
  // The recorded chip address is merely compared. The virtual call goes through the object's
  // present pointer, and just when both agree.
  return Address(i->chip) == chip ? i->chip->chip_type() : "?";
}

void print_irq(Tbuf_record const *r, Strbuf *b)
{
  Unsigned32 const irq = r->word(Irq_object_word), chip = r->word(Irq_chip_word), pin = r->word(Irq_pin);
  // The pin is given in hex and in decimal, so pin 16 reads 0x10/16.
  strbuf_printf(b, "0x%lx/%lu @ chip %s (%p) ", ul(pin), ul(pin), chip_name(irq, chip), ptr(chip));
  Signed32 const i = Kobject_registry::id_of(ptr(irq));
  if (i >= 0)
    strbuf_printf(b, "D:%lx", ul(i));
  else
    strbuf_printf(b, "irq=%p", ptr(irq));
}

char const *protocol_name(Signed32 p)
{
  switch (p)
    {
    case 0: return "gate";
    case -1: return "irq";
    case -11: return "task";
    case -12: return "thread";
    case -15: return "factory";
    case -16: return "vm";
    case -17: return "dmaspace";
    case -18: return "irqsender";
    case -20: return "sem";
    default: return "(nan)";
    }
}

void print_kobj_new(Tbuf_record const *r, Strbuf *b)
{
  Signed32 const p = Signed32(r->word(New_protocol));
  strbuf_printf(b, "factory=%lx ", id(r->word(New_factory)));
  // Numbers outside -20 to 0 are printed as invalid, such as 5 as "[invalid proto 5]". A number
  // inside the range that has no name, such as -13, comes out as "[(nan)]".
  if (p < -20 || p > 0)
    strbuf_printf(b, "[invalid proto %ld]", long(p));
  else
    strbuf_printf(b, "[%s]", protocol_name(p));
  strbuf_printf(b, " new=%lx cap=[C:%lx] ram=%lx", id(r->word(New_object)), ul(r->word(New_cap)),
                ul(r->word(New_ram)));
}

// The id comes from the record and is not looked up, because the object may no longer be
// registered when the line is printed.
void print_kobj_del(Tbuf_record const *r, Strbuf *b)
{
  strbuf_printf(b, "obj=%lx [%p] (%p) ram=%lx", ul(r->word(Del_id)), ptr(r->word(Del_type)),
                ptr(r->word(Del_object)), ul(r->word(Del_ram)));
}

void print_ipfh(Tbuf_record const *r, Strbuf *b)
{
  strbuf_printf(b, "InvCap C:%lx pfa=%lx err=%lx", ul(r->word(40)), ul(r->word(36)), ul(r->word(44)));
}

void print_rcu(Tbuf_record const *r, Strbuf *b)
{
  static char const *const kinds[] = { "call", "process", "idle", "unidle" };
  // The kind is a single byte and is checked against the four names before it is used as an index.
  Unsigned8 const k = r->get<Unsigned8>(Rcu_kind);
  strbuf_printf(b, "rcu-%s (cpu=%u) item=%p", k < 4 ? kinds[k] : "?", unsigned(r->word(Rcu_cpu)),
                ptr(r->word(Rcu_item_word)));
}

void print_sched(Tbuf_record const *r, Strbuf *b)
{
  static char const *const ops[] = { "save", "load", "invl" };
  // The operation is a 16-bit value at offset 34, just before the first payload word at 36. The
  // time left is printed as signed and can be negative, while the quantum is unsigned.
  Unsigned16 const op = r->get<Unsigned16>(Sched_op);
  strbuf_printf(b, "(ts %s) owner:%lx id:%2x, prio:%2x, left:%6ld/%-6lu", op < 3 ? ops[op] : "????",
                id(r->word(Sched_owner)), unsigned(r->get<Unsigned16>(Sched_id)),
                unsigned(r->get<Unsigned16>(Sched_prio)), long(Signed32(r->word(Sched_left))),
                ul(r->word(Sched_quantum)));
}

void print_task_map(Tbuf_record const *r, Strbuf *b)
{
  bool const map = r->get<Unsigned8>(Map_flag);
  // Bits 4 and 5 of the flexpage word select the type, bits 6 to 11 hold the size and the bits
  // from 12 up the place. A word of 0x401310 prints as "fpage=[12/mem] addr=401000".
  Unsigned32 const fp = r->word(Map_fpage);
  strbuf_printf(b, "task=[%c:%lx] %s=%lx fpage=[%u/", map ? 'M' : 'U', id(r->word(Map_task)),
                map ? "snd_base" : "mask", ul(r->word(Map_base)), unsigned((fp >> 6) & 0x3f));
  // Memory keeps its address with the low 12 bits cleared, whereas ports and capabilities are
  // shifted down to plain numbers. The two-bit mask leaves just the value 3 for the default case.
  switch ((fp >> 4) & 3)
    {
    case 0: strbuf_printf(b, "spc] fpage=%lx", ul(fp)); break;
    case 1: strbuf_printf(b, "mem] addr=%lx", ul(fp & ~0xfffu)); break;
    case 2: strbuf_printf(b, "io] port=%lx", ul(fp >> 12)); break;
    default: strbuf_printf(b, "obj] cap=C:%lx", ul(fp >> 12)); break;
    }
}

void print_migration(Tbuf_record const *r, Strbuf *b)
{
  strbuf_printf(b, "migrate from %u to %u (state=%lx user ip=%lx)", unsigned(r->word(44)),
                unsigned(r->word(48)), ul(r->word(36)), ul(r->word(40)));
}

void print_timer(Tbuf_record const *r, Strbuf *b) { strbuf_printf(b, "u-ip=0x%lx", ul(r->word(36))); }

// What a payload word means depends on the kind. For an IPC the pc word holds the sender and the
// state word the task, and both are looked up as objects; for a page fault the sp word holds the
// fault address.
void print_vcpu(Tbuf_record const *r, Strbuf *b)
{
  Unsigned32 const state = r->word(Vcpu_state_word), pc = r->word(Vcpu_pc), sp = r->word(Vcpu_sp);
  ul const task = id(r->word(Vcpu_task));
  switch (r->get<Unsigned8>(Vcpu_kind))
    {
    // Both returns share one text, and the FPU variant reads "fret" in place of "ret".
    case Vcpu_return:
    case Vcpu_fpu_return:
      strbuf_printf(b, "%sret pc=%lx sp=%lx state=%lx task=D:%lx",
                    r->get<Unsigned8>(Vcpu_kind) == Vcpu_fpu_return ? "f" : "", ul(pc), ul(sp), ul(state), task);
      break;
    case Vcpu_ipc:
      strbuf_printf(b, "ipc from D:%lx task=D:%lx sp=%lx", id(pc), id(state), ul(sp));
      break;
    case Vcpu_exception:
      strbuf_printf(b, "exc #%x err=%lx pc=%lx sp=%lx state=%lx task=D:%lx",
                    unsigned(r->get<Unsigned8>(Vcpu_exc)), ul(r->word(Vcpu_err)), ul(pc), ul(sp), ul(state), task);
      break;
    case Vcpu_page_fault:
      strbuf_printf(b, "pf  pc=%lx pfa=%lx err=%lx state=%lx task=D:%lx", ul(pc), ul(sp),
                    ul(r->word(Vcpu_err)), ul(state), task);
      break;
    default:
      strbuf_printf(b, "vcpu: unknown");
      break;
    }
}


}

// These three fill the table entries of events that have no nesting level, no matching records and
// no partner, so those entries are not null.
int tbuf_no_level(Tbuf_record const *) { return 0; }
int tbuf_no_match(Tbuf_record const *, Tbuf_record const *) { return 0; }
Unsigned32 tbuf_no_partner(Tbuf_record const *) { return 0; }

// Defines the operations table and the formatter of one event: TBUF_PLAIN(timer, print_timer)
// yields ops_timer and tbuf_event_timer. The table is local to this file, while the formatter
// stays outside the unnamed namespace so that it can be reached by name from elsewhere.
#define TBUF_PLAIN(ev, fn)                                                                   \
  namespace { Tbuf_formatter_ops const ops_##ev = { fn, tbuf_no_level, tbuf_no_match, tbuf_no_partner }; } \
  Tbuf_formatter const tbuf_event_##ev = { &ops_##ev };

// Events that share a printer must store the same payload layout. The printers for Rcu, scheduling
// and task map records tell the cases apart by a kind or flag in the payload.
TBUF_PLAIN(csw, print_csw)
TBUF_PLAIN(exr, print_exr)
TBUF_PLAIN(ieh, print_ieh)
TBUF_PLAIN(exc, print_exc)
TBUF_PLAIN(fa_del, print_nothing)
TBUF_PLAIN(gate, print_gate)
TBUF_PLAIN(irq, print_irq)
TBUF_PLAIN(kobj_new, print_kobj_new)
TBUF_PLAIN(kobj_del, print_kobj_del)
TBUF_PLAIN(kobj_del_generic, print_kobj_del)
TBUF_PLAIN(kobj_destroy, print_kobj_del)
TBUF_PLAIN(ipfh, print_ipfh)
TBUF_PLAIN(rcu_call, print_rcu)
TBUF_PLAIN(rcu_callbacks, print_rcu)
TBUF_PLAIN(rcu_idle, print_rcu)
TBUF_PLAIN(sched_load, print_sched)
TBUF_PLAIN(sched_save, print_sched)
TBUF_PLAIN(task_map, print_task_map)
TBUF_PLAIN(task_unmap, print_task_map)
TBUF_PLAIN(migration, print_migration)
TBUF_PLAIN(timer, print_timer)
TBUF_PLAIN(vcpu, print_vcpu)

namespace {
// Written out because the macro has no place for a level and a match function of the event's own.
Tbuf_formatter_ops const ops_drq = { print_drq, drq_level, drq_match, tbuf_no_partner };
}
Tbuf_formatter const tbuf_event_drq = { &ops_drq };
