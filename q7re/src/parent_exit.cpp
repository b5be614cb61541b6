// The exit signal to a program's parent.

#include "q7/re/parent.h"

namespace Vorq {

namespace {

// Sends the exit status to the parent, or nothing if the capability is invalid; the call's result
// is dropped, so a failure stays unnoticed.
enum : int { Parent_protocol = 0x4002 };
enum : q7_umword_t { Op_signal = 0, Signal_exit = 0 };

}

void signal_parent_exit(Q7::Cap parent, int status)
{
  if (!parent.is_valid())
    return;
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = Op_signal;
  u->mr[1] = Signal_exit;
  u->mr[2] = q7_umword_t(status);
  u->br[0] = u->br[1] = 0;
  Q7::call(parent, q7_msgtag(Parent_protocol, 3, 0, 0), u);
}

}
