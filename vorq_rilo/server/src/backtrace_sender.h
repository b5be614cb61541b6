#pragma once
// The loader's half of a backtrace: one request to the backtrace service
// with the dying thread's exception state and the two gates through which
// the service reads the program's memory and finds the files behind it.

#include <cstdint>

#include "q7/ipc.h"

namespace Rilo {

enum : long
{
  Bt_bad_remote_access = -1002,
  Bt_bad_region_map = -1003,
};

struct Backtrace_gates
{
  Q7::Cap remote_access;
  Q7::Cap region_map;
};

// The reply label (0: accepted; the service then ends the program), or an
// error code. An invalid gate is never sent. The call waits as long as the
// service takes: the service answers before it reads any memory.
long request_backtrace(Q7::Cap service, Backtrace_gates const &gates, std::uint32_t const *state);

}
