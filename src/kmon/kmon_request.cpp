#include "kmon/kmon_object.h"

#include <stdio.h>

#include "kern/cap_item.h"
#include "kern/kmem_alloc.h"
#include "kern/kobject_reply.h"
#include "kern/arm/vectors.h"
#include "kmon/kobject_handler.h"
#include "kmon/tbuf.h"
#include "kmon/tbuf_user_records.h"
#include "q7/protocols.h"

namespace {

using namespace Kobject_reply;

enum : Mword
{
  Group_shift = 8,
  Op_mask = 0xff,
  Text_word = 2,          // where a text starts, its length in word 1
  Trace_value_words = 5,  // a record with three values: MR1 to MR3, the length, a text
};

char const command_mark[] = { '*', '#' };

// Long mode for the dump's command, then back to short mode.
char const dump_gzip_sequence[] = "*tbufdumpgzip_mode_";

// The bytes of the text from word 2: as many as word 1 says, at most those sent.
Mword text_bytes(Mword tag, Mword const *utcb)
{
  Mword const sent = (words(tag) - Text_word) * sizeof(Mword);
  return utcb[1] < sent ? utcb[1] : sent;
}

void enter(char const *text, Mword bytes)
{
  if (bytes > sizeof(command_mark) && text[0] == command_mark[0] && text[1] == command_mark[1])
    kdebug_enter_command(text + sizeof(command_mark), bytes - sizeof(command_mark));
  else
    kdebug_enter_text(text, bytes);
}

}

Mword Kmon_object::request(Task *caller, Mword tag, Mword *utcb, Mword *out)
{
  if (!words(tag) && !items(tag))
    {
      if (label(tag) != Q7_PROTO_DEBUGGER)
        return error(No_protocol);
      kdebug_enter("user");
      return 0;
    }
  if (label(tag) != Q7_PROTO_DEBUGGER)
    return error(No_protocol);
  if (!words(tag))
    return error(Msg_too_short);

  Mword const op = utcb[0] & Op_mask;
  switch (utcb[0] >> Group_shift)
    {
    case Group_object:
      return object_request(caller, tag, utcb, out);
    case Group_trace:
      return trace_request(tag, utcb, op);
    case Group_none:
      return error(No_opcode);
    case Group_kernel:
      return kernel_request(op);
    default:
      return console_request(tag, utcb, op);
    }
}

Mword Kmon_object::console_request(Mword tag, Mword const *utcb, Mword op)
{
  if (words(tag) < 2)
    return error(Msg_too_short);
  char const *const text = reinterpret_cast<char const *>(utcb + Text_word);
  Mword const v = utcb[1];
  switch (op)
    {
    case Op_enter:
      enter(text, text_bytes(tag, utcb));
      break;
    case Op_putchar:
      putchar(int(v & 0xff));
      break;
    case Op_print_text:
      printf("%.*s", int(text_bytes(tag, utcb)), text);
      break;
    case Op_print_hex32:
      printf("%08lx", (unsigned long)v);
      break;
    case Op_print_hex20:
      printf("%05lx", (unsigned long)(v & 0xfffff));
      break;
    case Op_print_hex16:
      printf("%04lx", (unsigned long)(v & 0xffff));
      break;
    case Op_print_hex12:
      printf("%03lx", (unsigned long)(v & 0xfff));
      break;
    case Op_print_hex8:
      printf("%02lx", (unsigned long)(v & 0xff));
      break;
    case Op_print_udec:
      printf("%lu", (unsigned long)v);
      break;
    default:
      return error(No_opcode);
    }
  return 0;
}

Mword Kmon_object::object_request(Task *caller, Mword tag, Mword *utcb, Mword *out)
{
  Kobject_iface *named;
  Unsigned8 rights;
  if (Mword const r = Cap_item::lookup(caller, tag, utcb, &named, &rights))
    return r;
  // Every interface reaches its object's registry record, which is part of
  // a Kobject (a gate's control interface is none itself).
  Kobject *const o = static_cast<Kobject *>(named->debug_record());

  // The handlers see the op alone.
  utcb[0] &= Op_mask;
  switch (utcb[0])
    {
    case Op_debug_id:
      out[0] = o->debug_id;
      return Kobject_reply::tag(0, 1);
    case Op_id_at_address:
      if (words(tag) < 2)
        return error(Msg_too_short);
      out[0] = Mword(Kobject_registry::id_of(reinterpret_cast<void const *>(utcb[1])));
      return Kobject_reply::tag(0, 1);
    default:
      return kobj_invoke(o, Kmon_request { tag, utcb, out, caller });
    }
}

// Records into the trace buffer, its clear, and its compressed dump from
// a stop of the debugger.
Mword Kmon_object::trace_request(Mword tag, Mword const *utcb, Mword op)
{
  if ((op == Tbuf_op_text || op == Tbuf_op_bytes) && words(tag) < 2)
    return error(Msg_too_short);
  if (op == Tbuf_op_values && words(tag) < Trace_value_words)
    return error(Msg_too_short);
  if (op == Tbuf_op_clear)
    {
      tbuf_clear();
      return 0;
    }
  if (op == Tbuf_op_dump_gzip)
    {
      kdebug_enter_command(dump_gzip_sequence, sizeof(dump_gzip_sequence) - 1);
      return 0;
    }
  if (op != Tbuf_op_text && op != Tbuf_op_values && op != Tbuf_op_bytes)
    return error(No_opcode);
  tbuf_user_record(Tbuf_user_op(op), utcb, words(tag), tbuf_caller_origin());
  return 0;
}

Mword Kmon_object::kernel_request(Mword op)
{
  if (op != Op_kmem_stats)
    return error(No_opcode);
  Kmem_alloc::allocator()->debug_dump();
  return 0;
}
