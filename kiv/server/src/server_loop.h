#pragma once
// The root task's one server loop: every request names its object by the
// gate's label, which is the object's address.

#include "q7/msgtag.h"
#include "q7/utcb.h"

namespace Kiv {

// The reply to one request (label -1000: none).
q7_msgtag_t handle_request(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u);

// Waits, dispatches and replies for ever.
[[noreturn]] void server_loop(q7_utcb *u);

}
