#pragma once
// Capability handles and the calls every stub and server makes through the
// system-call binding, with the rule that turns a failed call into a code.

#include "q7/fpage.h"
#include "q7/ipc_syscall.h"
#include "q7/utcb.h"

namespace Q7 {

// A capability slot of the program's object space, or the invalid handle.
class Cap
{
public:
  constexpr explicit Cap(q7_umword_t c = Q7_CAP_NONE) : _c(c) {}

  constexpr q7_umword_t cap() const { return _c; }
  constexpr bool is_valid() const { return !(_c & Q7_CAP_SEL_SELF); }
  constexpr bool operator==(Cap const &o) const { return _c == o._c; }

private:
  q7_umword_t _c;
};

enum : long
{
  Err_no_reply = -1000,      // a handler result: send nothing
  Err_msg_too_short = -1001,
  Err_msg_too_long = -1002,
  Err_missing_arg = -1003,
};

// Selector and timeout words of one call.
inline q7_ipc_result invoke(q7_umword_t sel, q7_msgtag_t tag, q7_timeout_t timeout, q7_utcb *u)
{
  return q7_ipc_result_of(q7_ipc_syscall(tag, reinterpret_cast<q7_umword_t>(u), sel, timeout, 0,
                                         Q7_SYSCALL_INVOKE));
}

// Send, then receive the answer from the same partner.
inline q7_ipc_result call(Cap c, q7_msgtag_t tag, q7_utcb *u, q7_timeout_t t = Q7_TIMEOUT_NEVER)
{
  return invoke(c.cap() | Q7_CAP_OP_CALL, tag, t, u);
}

// Send only.
inline q7_ipc_result send(Cap c, q7_msgtag_t tag, q7_utcb *u, q7_timeout_t t = Q7_TIMEOUT_NEVER)
{
  return invoke(c.cap() | Q7_CAP_SEL_SEND, tag, t, u);
}

// The code of the failed IPC the UTCB's error word reports.
inline long ipc_error_code(q7_utcb const *u)
{
  return Q7_IPC_ERROR_CODE_BASE - long(u->error & Q7_IPC_ERROR_MASK);
}

// A call's result: the IPC failure's code, else the reply label (negative
// labels are the peer's error codes).
inline long result_code(q7_msgtag_t tag, q7_utcb const *u)
{
  return q7_msgtag_has_error(tag) ? ipc_error_code(u) : q7_msgtag_label(tag);
}

// The failure of a reply before its words are read: the IPC failure, or the
// peer's negative label; 0 when the words may be read.
inline long reply_failure(q7_msgtag_t tag, q7_utcb const *u)
{
  long r = result_code(tag, u);
  return r < 0 ? r : 0;
}

// The result of a reply the stub needed at least `words` words of: -1001 for
// fewer words or for 32 and more items, else the reply label.
inline long reply_result(q7_msgtag_t tag, unsigned words)
{
  if (q7_msgtag_words(tag) < words || q7_msgtag_items(tag) >= Q7_ITEM_MAX_REPLY)
    return Err_msg_too_short;
  return q7_msgtag_label(tag);
}

// The result of a reply the stub reads `words` words of: the IPC failure,
// the peer's error, -1001 for a short or malformed reply, else the label.
inline long reply_code(q7_msgtag_t tag, q7_utcb const *u, unsigned words = 0)
{
  if (long e = reply_failure(tag, u))
    return e;
  return reply_result(tag, words);
}

}
