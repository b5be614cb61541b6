// Dispatching one request of the server loop.

#include "q7/re/util/server_loop.h"

#include "q7/runtime_error.h"

namespace Q7::Ipc_svr {

namespace {

enum : q7_umword_t { Label_rights_mask = 0x3 };

q7_msgtag_t error_reply(long code)
{
  return q7_msgtag(int(code), 0, 0, 0);
}

}

// A label of 0 to 3 names no object (a gate made with label 0, a message
// straight to the thread): it gets -2 instead of a call through null.
q7_msgtag_t dispatch_request(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u)
{
  Epiface *o = reinterpret_cast<Epiface *>(label & ~Label_rights_mask);
  if (!o)
    return error_reply(-2);
  try
    {
      return o->dispatch(tag, label, u);
    }
  catch (Runtime_error const &e)
    {
      return error_reply(e.err_no());
    }
  catch (int v)
    {
      return error_reply(v);
    }
  catch (long v)
    {
      return error_reply(v);
    }
}

}
