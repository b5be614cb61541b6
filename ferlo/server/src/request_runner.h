#pragma once
// Works through the queued backtrace requests after their replies are out:
// a timeout of the server loop, due at once when a request is queued.

#include "backtrace_request.h"
#include "q7/re/util/epiface.h"
#include "q7/re/util/timeout_queue.h"
#include "remote_access.h"

// Prints the stack of the thread whose state is given, reading its memory
// through read with the remote-access capability.
using Stack_printer = void (*)(q7_exc_regs *state, Q7::Cap region_map, Remote_read read,
                               Q7::Cap remote_access);

class Backtrace_request_runner final : public Q7::Ipc_svr::Timeout
{
public:
  Backtrace_request_runner(Backtrace_request_list *list, Stack_printer print)
  : _list(list), _print(print)
  {}

  // Queues the runner on server's timeout queue, ahead of every armed one.
  void arm(Q7::Ipc_svr::Server_iface *server);

  // For each request: the stack, the exit of the program, then both
  // capabilities given up.
  void on_expiry() override;

private:
  Backtrace_request_list *_list;
  Stack_printer _print;
};
