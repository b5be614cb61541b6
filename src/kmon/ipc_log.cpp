// IPC logging: the call's record before the invocation, its result after.
// A thread whose call is logged is marked so that the direct road leaves
// it to this function's end instead of sending it to user mode.

#include "kmon/ipc_log.h"

#include "kern/assert.h"
#include "kern/obj_space.h"
#include "kern/syscall_entry.h"
#include "kern/task.h"
#include "kern/thread.h"
#include "kern/arm/entry_frame.h"
#include "kmon/kmon_mem.h"
#include "kmon/log_filters.h"
#include "kmon/tbuf.h"
#include "kmon/tbuf_ipc_payload.h"
#include "q7/cap_sel.h"
#include "q7/ipc_error.h"
#include "q7/utcb.h"

namespace {

// Timeout_index keeps the low six bits of a timeout, the index of its absolute time among the
// buffer words. That time takes two words, so the largest index allowed, 56, reads words 65 + 56 =
// 121 and 122.
enum : Mword
{
  Timeout_index = 0x3f,
  Abs_timeout_word = 65,        // the buffer word behind BR0
  Last_abs_timeout_index = 56,  // beyond it the time would lie outside the UTCB
  Label_reg = 4,
  Timeout_reg = 3,
};

// The entry that stood before logging replaced it.
Syscall const plain_fast_entry = sys_invoke_fast;

// A null object gives ~0u, the value object_id also uses for a missing reply partner and a
// selector out of range.
Mword id_of(Kobject_iface *o) { return o ? o->debug_record()->debug_id : ~0u; }

// The reply flag is tested first, so a selector that also carries the self flag names the partner.
// The limit check must precede the lookup, which takes the selector without its low flag bits; the
// rights it reports are not used.
Mword object_id(Thread *t, Mword sel)
{
  if (sel & Sel_reply)
    {
      Thread *const p = t->reply_partner();
      return p ? p->debug_id : ~0u;
    }
  if (sel & Sel_self)
    return t->debug_id;
  if (sel >= Sel_limit)
    return ~0u;
  Unsigned8 rights;
  return id_of(t->task()->obj_space()->lookup(sel >> Sel_index_shift, &rights));
}

void fill_header(Tbuf_record *r, Unsigned8 type, Thread *t, Entry_frame const *f)
{
  r->type = type;
  r->ip = f->pc;
  r->ctx = Unsigned32(Address(t));
  r->kclock = 0;
  r->cpu = Unsigned8(t->cpu());
}

// A record in the ring, or in buf for printing it at once.
Tbuf_record *record(Tbuf_record *buf)
{
  return kmon_ipc_log.to_tbuf ? tbuf_new_entry() : buf;
}

// Decides by the pointer record() returned and not by to_tbuf, so a setting changed in between
// cannot commit a stack record or print a ring entry.
void finish(Tbuf_record *r, Tbuf_record *buf, char const *name)
{
  if (r != buf)
    tbuf_commit(r);
  else
    tbuf_hooks.direct_print(r, name);
}

// Must run before the invocation, while the frame and the UTCB still hold what the caller passed.
// Returns the ring number that pairs the result with this call.
Unsigned32 write_call(Thread *t, Entry_frame const *f)
{
  Tbuf_record buf{};
  Tbuf_record *const r = record(&buf);
  Mword const *const utcb = t->utcb_words();
  Mword const sel = f->selector(), timeouts = f->r[Timeout_reg];
  fill_header(r, Tbuf_ipc, t, f);
  r->set_word(Ipc_tag, f->tag());
  r->set_word(Ipc_word0, utcb[0]);
  r->set_word(Ipc_word1, utcb[1]);
  // The low half is the receive timeout: 0x00050043 gives rcv 0x43 and index 3.
  Mword const rcv = timeouts & 0xffff, index = rcv & Timeout_index;
  // Without a send part the first two message words say nothing about the call, so their slots
  // take the two words of the absolute time; index 3 reads words 68 and 69.
  if ((rcv & Timeout_absolute) && !(sel & Sel_send) && index <= Last_abs_timeout_index)
    {
      r->set_word(Ipc_word0, utcb[Abs_timeout_word + index]);
      r->set_word(Ipc_word1, utcb[Abs_timeout_word + index + 1]);
    }
  r->set_word(Ipc_selector, sel);
  r->set_word(Ipc_object, object_id(t, sel));
  r->set_word(Ipc_label, f->r[Label_reg]);
  r->set_word(Ipc_timeout, timeouts);
  // Taken before finish, while the entry's number still carries the Tbuf_uncommitted offset. A
  // record printed directly has no place in the ring and gives 0.
  Unsigned32 const number = r == &buf ? 0 : r->number - Tbuf_uncommitted;
  finish(r, &buf, "IPC");
  return number;
}

// sel is the call's selector, saved before the invocation; tag, words, label and f->selector() are
// what the frame and UTCB hold afterwards.
void write_result(Thread *t, Entry_frame const *f, Mword sel, Unsigned32 call)
{
  Tbuf_record buf{};
  Tbuf_record *const r = record(&buf);
  Mword const *const utcb = t->utcb_words();
  fill_header(r, Tbuf_ipc_res, t, f);
  r->set<Unsigned8>(Res_have_send, sel & Sel_send);
  r->set<Unsigned8>(Res_no_partner, 0);
  r->set_word(Res_tag, f->tag());
  r->set_word(Res_word0, utcb[0]);
  r->set_word(Res_word1, utcb[1]);
  r->set_word(Res_error, utcb[Q7_UTCB_IPC_ERROR_OFFSET / sizeof(Mword)]);
  r->set_word(Res_label, f->r[Label_reg]);
  r->set_word(Res_selector, f->selector());
  r->set_word(Res_pair, call);
  finish(r, &buf, "IPC result");
}

void set_syscall_entry(Syscall e)
{
  assert_text(!Kmon::poke_task(nullptr, Address(&sys_call_table[0]), &e, sizeof(e)),
              "!Kmon::poke_task(Kmon_address::kmem_addr(&sys_call_table[0]), &e, sizeof(e))");
}

}

// A call the filters reject takes the plain invocation, unmarked and unrecorded. The mark must
// enclose sys_invoke exactly, or the thread would be treated as logged beyond this function.
void sys_ipc_log(Thread *t)
{
  Entry_frame *const f = t->entry_frame();
  Mword const sel = f->selector();
  if (!kmon_ipc_log.enabled
      || !ipc_log_passes(kmon_ipc_log, t->debug_id, t->task()->debug_id, sel, f->tag()))
    {
      sys_invoke(t);
      return;
    }
  Unsigned32 const call = write_call(t, f);
  t->set_syscall_reported_after(true);
  sys_invoke(t);
  t->set_syscall_reported_after(false);
  // Read again because the settings can change while the call is under way; its result is then
  // left out.
  if (kmon_ipc_log.enabled && kmon_ipc_log.with_results)
    write_result(t, f, sel, call);
}

// The flags are set before the entry is switched, so the first call through sys_ipc_log already
// finds them. Mode 3 leaves enabled alone, but its entry bypasses sys_ipc_log.
void set_ipc_logging(int mode)
{
  switch (mode)
    {
    case 0:
      kmon_ipc_log.enabled = kmon_ipc_log.slow_path = false;
      set_syscall_entry(plain_fast_entry);
      break;
    case 1:
    case 2:
      kmon_ipc_log.enabled = true;
      kmon_ipc_log.to_tbuf = mode == 2;
      kmon_ipc_log.slow_path = false;
      set_syscall_entry(sys_ipc_log);
      break;
    case 3:
      kmon_ipc_log.slow_path = true;
      set_syscall_entry(sys_invoke);
      break;
    default:
      break;
    }
}
