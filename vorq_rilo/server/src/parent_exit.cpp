/*
 * Sends a three-word message with the exit status to a valid parent, then blocks the calling
 * thread whatever the call gave.
 */
#include "parent_exit.h"

#include "q7/sleep.h"

namespace Rilo {

namespace {

enum : long { Proto_parent = 0x4002 };
enum : q7_umword_t { Op_signal = 0, Signal_exit = 0 };

}

void exit_through_parent(Q7::Cap parent, int status)
{
  if (parent.is_valid()) {
    q7_utcb *u = q7_current_utcb();
    u->mr[0] = Op_signal;
    u->mr[1] = Signal_exit;
    u->mr[2] = q7_umword_t(status);
    u->br[0] = 0;
    u->br[1] = 0;
    Q7::call(parent, q7_msgtag(Proto_parent, 3, 0, 0), u);
  }
  q7_block_forever();
}

}
