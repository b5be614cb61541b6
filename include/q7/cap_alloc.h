#pragma once
// The program's allocator of capability slots, reached through one
// process-wide pointer, and a handle that counts as one of its holders.

#include "q7/task_proto.h"

namespace Vorq {

class Cap_alloc
{
public:
  // A free slot, or the invalid handle.
  virtual Q7::Cap alloc() = 0;
  // One more holder of c.
  virtual void take(Q7::Cap c) = 0;
  // Gives c back whatever its count; first removes it from task when task
  // is a valid handle.
  virtual void free(Q7::Cap c, Q7::Cap task, q7_umword_t unmap_flags) = 0;
  // One holder less; true when that was the last and c is free again (and
  // removed from task unless task is the invalid handle).
  virtual bool release(Q7::Cap c, Q7::Cap task, q7_umword_t unmap_flags) = 0;
  virtual ~Cap_alloc() = default;
};

extern Cap_alloc *cap_alloc;

// A slot together with the allocator that counts it.
class Counted_cap
{
public:
  Counted_cap(Q7::Cap c, Cap_alloc *a) : _cap(c), _alloc(a) {}

  Q7::Cap cap() const { return _cap; }
  Cap_alloc *allocator() const { return _alloc; }

  // One holder less; once the slot is free the handle becomes invalid.
  void release()
  {
    if (!_cap.is_valid() || !_alloc)
      return;
    if (_alloc->release(_cap, Q7::Cap(Q7_TASK_CAP), Q7_UNMAP_SELF))
      _cap = Q7::Cap();
  }

private:
  Q7::Cap _cap;
  Cap_alloc *_alloc;
};

}
