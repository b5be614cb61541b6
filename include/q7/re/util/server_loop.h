#pragma once
// The server loop: reply to the last request and wait for the next one in
// one system call, find the object from the label, let it handle the
// message, and turn its result or exception into the next reply. The hooks
// class HOOKS provides the receive buffers (setup_wait), the timeout queue
// (timeouts) and the buffer index its absolute timeouts use.

#include "q7/kip_clock.h"
#include "q7/re/util/object_registry.h"
#include "q7/re/util/timeout_queue.h"

namespace Q7 {

namespace Ipc_svr {

// The reply tag for the request of tag through the gate of label: the
// object's answer, or the code of a Runtime_error or thrown integer it
// raised. The two words apart, in registers.
q7_msgtag_t dispatch_request(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u);

// No reply pending: the loop only waits.
inline constexpr q7_msgtag_t No_reply = q7_umword_t(Err_no_reply) << Q7_MSGTAG_LABEL_SHIFT;

}

template<typename HOOKS>
class Server : public HOOKS
{
public:
  using HOOKS::HOOKS;

  [[noreturn]] void loop(Registry_iface *, q7_utcb *u)
  {
    q7_msgtag_t reply = Ipc_svr::No_reply;
    for (;;)
      {
        q7_ipc_result r;
        if (q7_msgtag_label(reply) == Err_no_reply || !reply_and_wait(reply, u, &r))
          r = wait(u);
        // A loop whose hooks trace requests sees each before its object.
        if constexpr (requires(HOOKS &h) { h.trace_request(r); })
          this->trace_request(r);
        reply = Ipc_svr::dispatch_request(r.tag, r.label, u);
      }
  }

private:
  enum : q7_timeout_t
  {
    Abs_timeout = Q7_TIMEOUT_SND_ZERO | Q7_TIMEOUT_HALF_ABS | HOOKS::Abs_timeout_index,
  };

  void store_expiry(q7_utcb *u, uint64_t e)
  {
    unsigned br = Q7_UTCB_ABS_TIMEOUT_BR(HOOKS::Abs_timeout_index);
    u->br[br] = q7_umword_t(e);
    u->br[br + 1] = q7_umword_t(e >> 32);
  }

  // The buffers and the timeout word of the next receive: unbounded without
  // a queued timeout (e, the earliest expiry, 0), else until e.
  q7_timeout_t prepare_receive(q7_utcb *u, uint64_t e)
  {
    this->setup_wait(u);
    if (!e)
      return Q7_TIMEOUT_SND_ZERO;
    store_expiry(u, e);
    return Abs_timeout;
  }

  // Replies and waits in one call unless a timeout is due; false when the
  // loop must fire timeouts and wait on its own.
  bool reply_and_wait(q7_msgtag_t reply, q7_utcb *u, q7_ipc_result *r)
  {
    uint64_t e = this->timeouts().first_expiry();
    if (e && e <= q7_kip_clock_us())
      {
        store_expiry(u, e);
        invoke(Q7_SEL_REPLY, reply, Abs_timeout, u);
        return false;
      }
    *r = invoke(Q7_SEL_REPLY_AND_WAIT, reply, prepare_receive(u, e), u);
    return !q7_msgtag_has_error(r->tag);
  }

  // Fires what is due and waits for any sender until a message arrives.
  q7_ipc_result wait(q7_utcb *u)
  {
    for (;;)
      {
        this->timeouts().fire_expired(q7_kip_clock_us());
        q7_ipc_result r = invoke(Q7_SEL_OPEN_WAIT, 0,
                                 prepare_receive(u, this->timeouts().first_expiry()), u);
        if (!q7_msgtag_has_error(r.tag))
          return r;
      }
  }
};

}
