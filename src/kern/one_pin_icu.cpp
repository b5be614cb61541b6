#include "kern/one_pin_icu.h"

#include "kern/kobject_reply.h"

namespace {

using namespace Kobject_reply;

enum : Mword
{
  Max_message = 63,   // words and items of a request that fits the UTCB
  Pin = 0,
};

bool too_long(Mword tag) { return words(tag) + items(tag) > Max_message; }

}

Mword One_pin_icu::invoke(Mword tag, Mword const *in, Mword *out)
{
  if (!words(tag))
    return error(Msg_too_short);

  switch (in[0])
    {
    case Op_bind:
    case Op_unbind:
      return bind_or_unbind(tag);
    case Op_info:
      out[0] = 0;   // no features
      out[1] = 1;   // pins
      out[2] = 0;   // message-signalled interrupts
      return Kobject_reply::tag(0, 3);
    case Op_msi_info:
      return error(words(tag) < 4 ? Msg_too_short : No_opcode);
    case Op_unmask:
    case Op_mask:
      // Only a bound object has a mask state, and none can be bound yet.
      return No_reply_flag;
    case Op_set_mode:
      return set_mode(tag, in);
    default:
      return error(No_opcode);
    }
}

// Nothing is bindable yet: the user-visible IRQ objects, the only objects
// a capability item could name here, do not exist in this kernel, so every
// well-formed request names something that is no IRQ object.
Mword One_pin_icu::bind_or_unbind(Mword tag)
{
  if (words(tag) < 2 || !items(tag) || too_long(tag))
    return error(Msg_too_short);
  return error(Invalid);
}

Mword One_pin_icu::set_mode(Mword tag, Mword const *in)
{
  if (words(tag) <= 2 || too_long(tag))
    return error(Msg_too_short);
  if (in[1] != Pin)
    return error(Invalid);
  return Kobject_reply::tag(_chip.set_mode(Pin, in[2]), 0);
}
