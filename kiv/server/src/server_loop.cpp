/*
 * Runs the root task's receive loop: each round arms the buffer registers, sends the reply left
 * from the round before while waiting for the next request, and hands that request to the object
 * its label points to. The label Err_no_reply travels through the loop as the mark that nothing is
 * to be sent.
 */
#include "server_loop.h"

#include <typeinfo>

#include "kernel_ops.h"
#include "kiv_dbg.h"
#include "q7/re/util/epiface.h"
#include "q7/runtime_error.h"

namespace Kiv {

namespace {

enum : q7_umword_t
{
  Rcv_one_cap = 0x10000e,      // one capability may arrive, into slot 0x100
  Label_rights = 3,
};

enum : long { Proto_exception = -5, No_object = -2 };

q7_msgtag_t reply(long label) { return q7_msgtag(int(label), 0, 0, 0); }

void trace(q7_msgtag_t tag, q7_umword_t label, Q7::Epiface const *o)
{
  dbg_server.printf("tag=%lx (proto=%lx) obj=%lx", (unsigned long)tag,
                    (unsigned long)(long)q7_msgtag_label(tag), (unsigned long)label);
  if (!o)
    {
      dbg_server.print_raw(": invalid object\n");
      return;
    }
  char const *name = typeid(*o).name();
  dbg_server.print_raw(": object is a %s\n", name[0] == '*' ? name + 1 : name);
}

// Done before each wait, since handlers make their own kernel calls in between and may rewrite
// these registers, as Sched_proxy::rescan_cpus does.
void arm_buffers(q7_utcb *u)
{
  u->br[0] = 0;
  u->br[1] = Rcv_one_cap;
  u->br[2] = 0;
}

}

q7_msgtag_t handle_request(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u)
{
  // The two low bits of the label are not part of the address: label 0x8003 names the object at
  // 0x8000.
  auto *o = reinterpret_cast<Q7::Epiface *>(label & ~q7_umword_t(Label_rights));
  if (dbg_server.is_on())
    trace(tag, label, o);
  if (q7_msgtag_label(tag) == Proto_exception)
    {
      if (dbg_exceptions.is_on())
        dbg_exceptions.printf("unhandled exception...\n");
      return reply(Q7::Err_no_reply);
    }
  if (!o)
    return reply(No_object);
  try
    {
      q7_msgtag_t const r = o->dispatch(tag, label, u);
      if (dbg_server.is_on())
        dbg_server.printf("reply = %ld\n", long(q7_msgtag_label(r)));
      return r;
    }
  catch (Q7::Runtime_error const &e)
    {
      if (dbg_server.is_on())
        dbg_server.printf("reply(exception) = %d\n", int(e.err_no()));
      return reply(e.err_no());
    }
}

void server_loop(q7_utcb *u)
{
  q7_msgtag_t pending = reply(Q7::Err_no_reply);
  for (;;)
    {
      arm_buffers(u);
      bool const no_reply = q7_msgtag_label(pending) == Q7::Err_no_reply;
      q7_ipc_result const r = Q7::invoke(no_reply ? Q7_SEL_OPEN_WAIT : Q7_SEL_REPLY_AND_WAIT,
                                         no_reply ? 0 : pending, Q7_TIMEOUT_SND_ZERO, u);
      if (q7_msgtag_has_error(r.tag))
        {
          // A reply that could not be delivered is dropped, not retried, so a client that is not
          // waiting cannot hold up the server.
          pending = reply(Q7::Err_no_reply);
          continue;
        }
      pending = handle_request(r.tag, r.label, u);
      // The reply hands out a new gate: it goes alone, then the gate's own
      // reference.
      Q7::Cap const drop = take_reference_to_drop();
      if (drop.is_valid())
        {
          if (q7_msgtag_label(pending) != Q7::Err_no_reply)
            Q7::invoke(Q7_SEL_REPLY, pending, Q7_TIMEOUT_SND_ZERO, u);
          drop_own_reference(drop, u);
          // The reply has gone out already, so the next round must wait without sending it again.
          pending = reply(Q7::Err_no_reply);
        }
    }
}

}
