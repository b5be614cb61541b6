#pragma once
// Creating dataspaces through a memory allocator (factory protocol -15).

#include "q7/ipc.h"

namespace Vorq {

class Mem_alloc
{
public:
  explicit Mem_alloc(Q7::Cap cap) : _cap(cap) {}

  // A dataspace of size bytes into target: 0, the allocator's error, or
  // the IPC failure.
  long alloc(q7_umword_t size, Q7::Cap target, q7_umword_t flags, q7_umword_t align) const;

private:
  Q7::Cap _cap;
};

}
