/*
 * Serves requests on the one static log object, chosen by the label of their tag. A log request
 * goes through log_protocol, by its first word, to write, set_attr, the attribute query or read;
 * an interrupt-controller request goes to the one-pin controller. The key ring is shared state:
 * the constructor hands it the controller's IRQ slot for notification, read drains it and set_attr
 * sets its echo. The attribute words kept here steer how carriage returns are translated in both
 * directions.
 */
#include "kern/vlog.h"

#include <stdio.h>
#include <unistd.h>

#include "kern/initial_kobjects.h"
#include "kern/kobject_serve.h"
#include "kern/kobject_reply.h"
#include "kern/panic.h"
#include "kern/task.h"
#include "kern/vkey.h"
#include "types/static_object.h"

namespace {

using namespace Kobject_reply;

enum : Signed32
{
  Proto_log = -13,
  Proto_icu = -1,
};

enum : char { Cr = '\r', Lf = '\n' };

enum : Mword
{
  Write_text_offset = 8,  // byte offset of the text in the UTCB
  Read_text_offset = 4,   // byte offset of the bytes read
  Read_size_shift = 16,   // MR0 bits 16 to 31: the reader's buffer size
  Read_no_more = 0x80000000,
  Right_read = 1,         // rights bit 0: reading keys
};

Static_object<Vlog> the_vlog;

Kobject_type_desc::Base const bases[] = { { &Kobject::type_desc, 0 } };

}

Kobject_type_desc const Vlog::type_desc = { bases, 1, sizeof(Vlog) };

Vlog::Vlog()
{
  // The ring gets the address of the slot, not its content, so an IRQ bound or unbound later takes
  // effect without another call.
  Vkey::set_notify_irq(&_icu.bound_irq);
  Vkey::set_echo(Vkey_ring::Echo_crnl);
}

void Vlog::init() { Initial_kobjects::register_obj(the_vlog.construct(), C_log); }

void Vlog::operator delete(void *) { puts("WARNING: tried to delete kernel Vlog object."); }

void Vlog::invoke(Unsigned8 flags, Unsigned8 rights, Mword *frame, Mword *utcb)
{
  Task *const caller = current_task();
  Kobject_invocation::serve(flags, frame, utcb, [&](Mword *out) {
    return kinvoke(caller, rights, frame[0], utcb, out, out == Kobject_invocation::scratch_utcb);
  });
}

Mword Vlog::kinvoke(Task *caller, Unsigned8 rights, Mword tag, Mword *in, Mword *out, bool scratch)
{
  switch (label(tag))
    {
    case Proto_log:
      return log_protocol(rights, tag, in, out, scratch);
    case Proto_icu:
      if (words(tag) && in[0] == One_pin_icu::Op_bind && !Vkey::input_wanted())
        puts(KERNEL_WARNING_PREFIX
             "Without -esc / -serial_esc, Vlog will not generate input events!");
      return _icu.invoke(caller, tag, in, out);
    default:
      return error(No_protocol);
    }
}

Mword Vlog::log_protocol(Unsigned8 rights, Mword tag, Mword const *in, Mword *out, bool scratch)
{
  if (!words(tag))
    return error(Msg_too_short);

  switch (in[0])
    {
    case Op_write:
      write(in);
      return No_reply_flag;
    case Op_set_attr:
      set_attr(in);
      return 0;
    case Op_get_attr:
      if (scratch)
        return 0;
      out[1] = _i_flags;
      out[2] = _o_flags;
      out[3] = _l_flags;
      return Kobject_reply::tag(0, 4);
    default:
      // Without a receiver the keys must stay in the ring: read would consume them and their bytes
      // would be lost.
      if (scratch)
        return 0;
      return read(rights, in, out);
    }
}

void Vlog::write(Mword const *in) const
{
  Mword const n = in[1];
  if (!n || n > Write_max)
    return;

  char const *text = reinterpret_cast<char const *>(in) + Write_text_offset;
  char buf[Write_max];
  Mword len = 0;
  for (Mword i = 0; i < n; ++i)
    {
      char const c = text[i];
      // Translation to LF wins over dropping when both flags are set. Each input byte yields at
      // most one output byte, so buf cannot overflow.
      if (_o_flags & O_cr_to_lf)
        buf[len++] = c == Cr ? char(Lf) : c;
      else if (!((_o_flags & O_cr_drop) && c == Cr))
        buf[len++] = c;
    }
  // One write: the console lock keeps the text together.
  if (len)
    ::write(1, buf, len);
}

// The key ring stores Return and LF alike as CR, so only CR is translated.
int Vlog::translate_input(int c) const
{
  // With both input flags set the drop wins, the reverse of the order in write.
  if (c == Cr && (_i_flags & I_cr_drop))
    return -1;
  if (c == Cr && (_i_flags & I_cr_to_lf))
    return Lf;
  return c;
}

Mword Vlog::read(Unsigned8 rights, Mword const *in, Mword *out) const
{
  if (!(rights & Right_read))
    return error(No_right);

  Mword max = in[0] >> Read_size_shift;
  if (max > Read_max)
    max = Read_max;

  char *const bytes = reinterpret_cast<char *>(out) + Read_text_offset;
  Mword count = 0;
  for (;;)
    {
      // Peeking before the limit test tells a full buffer from an emptied ring. With max 3 and
      // exactly three plain keys waiting, the fourth pass finds nothing and returns 3 |
      // 0x80000000; with a fourth key waiting it returns 3 and leaves that key for the next read.
      int const c = Vkey::peek();
      if (c == -1)
        {
          out[0] = count | Read_no_more;
          return 0;
        }
      if (count == max)
        {
          out[0] = count;
          return 0;
        }
      // A dropped character is consumed too, but takes no room in the reply.
      Vkey::consume();
      int const b = translate_input(c);
      if (b != -1)
        bytes[count++] = char(b);
    }
}

void Vlog::set_attr(Mword const *in)
{
  _i_flags = in[1];
  _o_flags = in[2] | O_always;
  _l_flags = in[3];
  Vkey_ring::Echo echo = Vkey_ring::Echo_off;
  if (_l_flags & L_echo)
    echo = (_o_flags & O_cr_to_lf) ? Vkey_ring::Echo_crnl : Vkey_ring::Echo_on;
  Vkey::set_echo(echo);
}
