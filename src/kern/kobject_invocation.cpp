/*
 * Settles where an operation's output goes and whether its caller returns or starts receiving.
 */
#include "kern/kobject_invocation.h"

#include "kern/kobject_reply.h"

namespace Kobject_invocation {

alignas(64) Mword scratch_utcb[Utcb_words];

Mword *output_utcb(Unsigned8 flags, Mword *caller_utcb)
{
  return (flags & Receive) ? caller_utcb : scratch_utcb;
}

Next finish(Unsigned8 flags, Mword result, Mword *reply_tag)
{
  bool const sent = flags & Send;
  // An error ends the invocation even with Receive set, so the caller does not wait after a failed
  // send.
  if (sent && (result & Kobject_reply::Error_flag))
    {
      *reply_tag = result;
      return Done;
    }
  if (!(flags & Receive))
    return Done;
  if (sent && !(result & Kobject_reply::No_reply_flag))
    {
      *reply_tag = result;
      return Done;
    }
  return (flags & Open_wait) ? Receive_open : Receive_closed;
}

}
