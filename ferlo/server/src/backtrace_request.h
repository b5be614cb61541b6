#pragma once
// The backtrace requests waiting for the runner, oldest first.

#include "q7/exc_regs.h"
#include "q7/ipc.h"

struct Backtrace_request
{
  Backtrace_request *next;
  Q7::Cap remote_access;
  Q7::Cap region_map;
  q7_exc_regs state;
};

class Backtrace_request_list
{
public:
  Backtrace_request_list() = default;
  Backtrace_request_list(Backtrace_request_list const &) = delete;
  Backtrace_request_list &operator=(Backtrace_request_list const &) = delete;
  ~Backtrace_request_list();

  // Queues a copy of r at the end; false when there is no memory for it.
  bool append(Backtrace_request const &r);
  // Moves the oldest request into *r; false when there is none.
  bool take_first(Backtrace_request *r);

  bool empty() const { return !_first; }
  unsigned count() const { return _count; }

private:
  Backtrace_request *_first = nullptr;
  Backtrace_request *_last = nullptr;
  unsigned _count = 0;
};
