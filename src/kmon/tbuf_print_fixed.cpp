// The printers of the fixed record types: page faults, IPC and its
// results, user texts, breakpoints and binary data; and the objects that
// pair an IPC record with its result.

#include "kmon/tbuf_format.h"

#include "kern/arm/timer_scaler.h"
#include "kern/kobject_dbg.h"
#include "kmon/kmon_printers.h"
#include "kmon/tbuf_ipc_payload.h"
#include "kmon/tbuf_log_event.h"

namespace {

typedef unsigned long ul;

enum : Mword
{
  Tag_words = 0x3f,
  Tag_error = 1u << 15,
  Label_shift = 16,
  Timeout_zero = 0x400,
  Timeout_mantissa = 0x3ff,
  Timeout_exp_shift = 10,
  Timeout_exp_mask = 0x1f,
  Pf_data_abort = 0x10000000,
  Pf_write = 0x40,
  Pf_kernel = 0x4000000,
  Pf_status = 0x3c,
  Pf_translation = 4,
  Err_receive = 1,
};

// Text of at most n bytes in the record, ended there whatever it holds.
struct Record_text
{
  // Room for the longest text, Ke_text_bytes (23), and its NUL; a larger n would write past the
  // end.
  char s[24];
  Record_text(Tbuf_record const *r, unsigned off, unsigned n)
  {
    __builtin_memcpy(s, reinterpret_cast<char const *>(r) + off, n);
    s[n] = 0;
  }
};

// Names the combination of the low four selector bits: 3 is Sel_send with Sel_receive, a call, and
// 9 is Sel_send with Sel_reply. Combinations without a case print as unknown.
char const *ipc_operation(Mword sel)
{
  switch (sel & 0xf)
    {
    case 0: return "none";
    case 1: return "send";
    case 2: return "recv";
    case 3: return "call ipc";
    case 6: return "wait";
    case 7: return "snd wait";
    case 9: return "send rcap";
    case 15: return "repl";
    default: return "unk ipc";
    }
}

// An operation is known only by both numbers: op 0 is "Bind" under label -1 but "Map" under -11.
struct Op_name { Signed32 label; Mword op; char const *name; };

Op_name const op_names[] = {
  { -1, 0, "Bind" }, { -1, 1, "Unbind" }, { -1, 2, "Info" }, { -1, 3, "Msi_info" }, { -1, 4, "Unmask" },
  { -1, 5, "Mask" }, { -1, 6, "Set_mode" },
  { -11, 0, "Map" }, { -11, 1, "Unmap" }, { -11, 2, "Cap_info" }, { -11, 3, "Add_ku_mem" },
  { -11, 0x11, "Ldt_set_x86" }, { -11, 0x12, "Vgicc_map_arm" },
  { -12, 0, "Control" }, { -12, 1, "Ex_regs" }, { -12, 2, "Switch" }, { -12, 4, "Vcpu_resume" },
  { -12, 5, "Register_del_irq" }, { -12, 6, "Modify_senders" }, { -12, 7, "Vcpu_control" },
  { -12, 18, "Set_segment_base_amd64" }, { -12, 19, "Segment_info_amd64" },
  { -13, 1, "Read" }, { -13, 2, "Set_attr" }, { -13, 3, "Get_attr" },
  { -14, 0, "Info" }, { -14, 1, "Run_thread" }, { -14, 2, "Idle_time" },
  { -18, 0, "Attach" }, { -18, 1, "Detach" }, { -18, 16, "Bind" },
  { -20, 0, "Down" },
};

void print_operation(Strbuf *b, Tbuf_record const *r, Mword tag)
{
  // The signed shift keeps negative labels: tag 0xfff50002 gives label -11 and 2 words, so with a
  // first word of 0 the text starts " (Map,".
  Signed32 const label = Signed32(tag) >> Label_shift;
  Mword const words = tag & Tag_words, op = r->word(Ipc_word0);
  // Without message words the recorded word 0 is no operation code, so it must not be looked up.
  if (!words)
    {
      if (label == -1)
        strbuf_printf(b, " (trigger)");
      return;
    }
  // Taken before the table, which therefore has no entry for op 0 under this label; the second
  // word is shown as the length.
  if (label == -13 && op == 0)
    {
      strbuf_printf(b, " (Write,len=%ld,'...')", long(r->word(Ipc_word1)));
      return;
    }
  char const *name = nullptr;
  for (Op_name const &o : op_names)
    if (o.label == label && o.op == op)
      name = o.name;
  if (name)
    strbuf_printf(b, " (%s", name);
  else
    strbuf_printf(b, " (%lx", ul(op));
  if (words >= 2)
    strbuf_printf(b, ",%lx", ul(r->word(Ipc_word1)));
  // The record keeps just two message words; further ones can only be hinted at.
  if (words > 2)
    strbuf_printf(b, ",...");
  strbuf_printf(b, ")");
}

// Ten bits of mantissa lie below five bits of exponent, in microseconds: 0x0c64 is 100 << 3, or
// 800 us. Two encodings are special, 0 for no limit and 0x400 for no wait. The shift is done in 64
// bits because 1023 << 31 does not fit in 32.
void print_relative_timeout(Strbuf *b, Unsigned16 t)
{
  if (!t)
    strbuf_printf(b, "INF");
  else if (t == Timeout_zero)
    strbuf_printf(b, "0");
  else
    print_time_us(b, Signed64(Unsigned64(t & Timeout_mantissa) << ((t >> Timeout_exp_shift) & Timeout_exp_mask)),
                  false);
}

// The record's time stamp in microseconds, the clock absolute timeouts use.
Signed64 stamp_us(Tbuf_record const *r)
{
  // Without a scaler the raw stamp is divided as if it were nanoseconds.
  return Signed64((kmon_ns_scale ? kmon_ns_scale->scale(r->tsc) : r->tsc) / 1000);
}

// Prints the send timeout before the slash and the receive timeout after it, each only if the
// selector has that phase. A send without receive therefore ends without a slash.
void print_timeouts(Strbuf *b, Tbuf_record const *r, Mword sel)
{
  Unsigned16 const snd = r->get<Unsigned16>(Ipc_snd_timeout), rcv = r->get<Unsigned16>(Ipc_rcv_timeout);
  strbuf_printf(b, " TO=");
  if (sel & Sel_send)
    {
      if (snd & Timeout_absolute)
        strbuf_printf(b, "abs-N/A");
      else
        print_relative_timeout(b, snd);
    }
  if (!(sel & Sel_receive))
    return;
  strbuf_printf(b, "/");
  if (!(rcv & Timeout_absolute))
    print_relative_timeout(b, rcv);
  else if (sel & Sel_send)
    strbuf_printf(b, "abs-N/A");
  else
    {
      // The absolute time takes the place of the two message words, which is why it can be shown
      // only when nothing was sent. The relative part counts from the record's stamp and is
      // negative if the time had already passed.
      Unsigned64 const at = r->get<Unsigned64>(Ipc_word0);
      strbuf_printf(b, "abs=%llu,rel", (unsigned long long)at);
      print_time_us(b, Signed64(at) - stamp_us(r), true);
    }
}

int ipc_level(Tbuf_record const *) { return 2; }
// Only a result names its IPC record: the word at the pair's offset is
// something else in every other record (a timeout pair in an IPC record).
int ipc_match(Tbuf_record const *r, Tbuf_record const *o)
{
  return o->kind() == Tbuf_ipc_res && o->word(Res_pair) == r->number ? 255 : 0;
}
int result_level(Tbuf_record const *) { return 255; }
// The reverse of ipc_match(): a result holds the number of its IPC record, so the numbers alone
// decide, and the answer is that record's level, 2.
int result_match(Tbuf_record const *r, Tbuf_record const *o) { return o->number == r->word(Res_pair) ? 2 : 0; }
Unsigned32 result_partner(Tbuf_record const *r) { return r->word(Res_pair); }
void print_none(Tbuf_record const *, Strbuf *) {}

// These objects serve the pairing only, hence the empty printer; the text of both types comes from
// tbuf_print_ipc() and tbuf_print_ipc_result().
Tbuf_formatter_ops const ipc_ops = { print_none, ipc_level, ipc_match, tbuf_no_partner };
Tbuf_formatter_ops const result_ops = { print_none, result_level, result_match, result_partner };
Tbuf_formatter const ipc_object = { &ipc_ops };
Tbuf_formatter const result_object = { &result_ops };

// Indexed by record type; a null entry means that records of the type form no pairs.
Tbuf_formatter const *event_objects[Tbuf_dynentries] = {
  nullptr, nullptr, &ipc_object, &result_object, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}

// Keeps the pointer, so f must live as long as it is registered. Null removes an object, and a
// type outside the fixed ones is ignored.
void tbuf_set_event_object(unsigned type, Tbuf_formatter const *f)
{
  if (type < Tbuf_dynentries)
    event_objects[type] = f;
}

Tbuf_formatter const *tbuf_fixed_event_object(unsigned t) { return t < Tbuf_dynentries ? event_objects[t] : nullptr; }

void tbuf_print_pf(Strbuf *b, Tbuf_record const *r, char const *ctx, int width)
{
  Mword const err = r->word(Pf_error);
  // Anything but a data abort counts as an instruction fetch, X. The letter turns lower case when
  // the Pf_kernel bit is clear, and '-' marks a translation fault: an error of 0x10000044 prints
  // as (w-).
  char access = (err & Pf_data_abort) ? ((err & Pf_write) ? 'W' : 'R') : 'X';
  if (!(err & Pf_kernel))
    access = char(access + ('a' - 'A'));
  char const fault = (err & Pf_status) == Pf_translation ? '-' : 'p';
  Unsigned32 const space = r->word(Pf_space);
  strbuf_printf(b, "pf:  %-*s pfa=%08lx ip=%08lx (%c%c) spc=%p (DID=", width, ctx, ul(r->word(Pf_address)),
                ul(r->ip), access, fault, reinterpret_cast<void *>(Address(space)));
  Signed32 const id = Kobject_registry::id_of(reinterpret_cast<void const *>(Address(space)));
  if (id >= 0)
    strbuf_printf(b, "%lx", ul(id));
  else
    strbuf_printf(b, "???");
  strbuf_printf(b, ") err=%lx", ul(err));
}

void tbuf_print_ipc(Strbuf *b, Tbuf_record const *r, char const *ctx, int width)
{
  Mword const sel = r->word(Ipc_selector), tag = r->word(Ipc_tag);
  strbuf_printf(b, "%s: %-*s %s->", r->kind() == Tbuf_ipc ? "ipc" : "sc ", width, ctx, ipc_operation(sel));
  if (sel & Sel_self)
    strbuf_printf(b, "[C:INV] DID=%lx", ul(r->word(Ipc_object)));
  else
    strbuf_printf(b, "[C:%lx] DID=%lx", ul(sel), ul(r->word(Ipc_object)));
  strbuf_printf(b, " L=%lx", ul(r->word(Ipc_label)));
  // Tag and operation describe the outgoing message and are left out for a pure receive.
  if (sel & Sel_send)
    {
      strbuf_printf(b, " [");
      print_msgtag(b, tag);
      strbuf_printf(b, "]");
      print_operation(b, r, tag);
    }
  print_timeouts(b, r, sel);
}

void tbuf_print_ipc_result(Strbuf *b, Tbuf_record const *r, char const *ctx, int width)
{
  Mword const tag = r->word(Res_tag);
  bool const failed = tag & Tag_error;
  strbuf_printf(b, "     %s%-*s %s [", r->get<Unsigned8>(Res_no_partner) ? "[np] " : "", width, ctx, "answ");
  if (failed)
    strbuf_printf(b, "E");
  else
    print_msgtag(b, tag);
  // The error word counts only when the tag has its error bit; otherwise 0 is printed, whatever
  // the record holds.
  Mword const err = failed ? r->word(Res_error) : 0;
  // The lowest error bit tells the failed phase, receive if set and send if not; a low byte of 0
  // names no phase.
  strbuf_printf(b, "] L=%lx err=%lx (%s%s) (", ul(r->word(Res_label)), ul(err), ipc_error_name(err),
                (err & 0xff) ? ((err & Err_receive) ? "/rcv" : "/snd") : "");
  Mword const words = tag & Tag_words;
  // Message words are shown only if the caller asked to receive, the IPC succeeded and the tag
  // counts at least one word.
  if ((r->word(Res_selector) & Sel_receive) && !failed && words)
    {
      strbuf_printf(b, "%lx", ul(r->word(Res_word0)));
      if (words >= 2)
        strbuf_printf(b, ",%lx", ul(r->word(Res_word1)));
      if (words > 2)
        strbuf_printf(b, ",...");
    }
  strbuf_printf(b, ")");
}

void tbuf_print_ke_text(Strbuf *b, Tbuf_record const *r, char const *ctx, int width)
{
  // The temporary lives until the end of the full expression, so its text is still valid during
  // the call.
  strbuf_printf(b, "ke:  %-*s \"%s\" @ %08lx", width, ctx, Record_text(r, Ke_text, Ke_text_bytes).s, ul(r->ip));
}

void tbuf_print_ke_values(Strbuf *b, Tbuf_record const *r, char const *ctx, int width)
{
  // The three values fill bytes 36 to 47, right before the text at 48, which is why this text is
  // shorter than a plain one.
  strbuf_printf(b, "ke:  %-*s \"%s\" %08lx %08lx %08lx @ %08lx", width, ctx,
                Record_text(r, Ke_values_text, Ke_values_text_bytes).s, ul(r->word(36)), ul(r->word(40)),
                ul(r->word(44)), ul(r->ip));
}

void tbuf_print_ke_bindata(Strbuf *b, Tbuf_record const *r, char const *ctx, int width)
{
  strbuf_printf(b, "ke:  %-*s BINDATA @ %08lx", width, ctx, ul(r->ip));
}

void tbuf_print_breakpoint(Strbuf *b, Tbuf_record const *r, char const *ctx, int width)
{
  // The mask keeps the index within the four letters.
  unsigned const kind = r->word(Bp_kind) & 3;
  strbuf_printf(b, "b%c:  %-*s @ %08lx ", "iwpa"[kind], width, ctx, ul(r->ip));
  ul const a = r->word(Bp_address), v = r->word(Bp_value);
  if (kind == 2)
    strbuf_printf(b, "[%08lx]", a);
  else if (kind == 1 || kind == 3)
    switch (r->word(Bp_length))
      {
      case 1: strbuf_printf(b, "[%08lx]=%02lx", a, v); break;
      case 2: strbuf_printf(b, "[%08lx]=%04lx", a, v); break;
      case 4: strbuf_printf(b, "[%08lx]=%08lx", a, v); break;
      default: break;
      }
}
