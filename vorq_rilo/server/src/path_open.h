#pragma once
// Opening a file by path: the first component names one of the program's
// initial capabilities, the rest is resolved by that name space.

#include "q7/ipc.h"
#include "q7/re/env.h"

namespace Rilo {

class Path_backend
{
public:
  virtual Q7::Cap alloc_cap() = 0;
  virtual void free_cap(Q7::Cap c) = 0;
  // Resolves name (len bytes) in the name space ns into target, waiting up
  // to timeout_ms for it to appear: 0 or a negative code.
  virtual long query(Q7::Cap ns, char const *name, unsigned len, Q7::Cap target,
                     long timeout_ms) = 0;

protected:
  ~Path_backend() = default;
};

// The capability of path into *out: the named capability itself for a
// path of one component, else a new slot holding what the name space
// answered. -2 when the first component is empty, longer than a name of
// the table or not in it, or when a later component is empty; -12 without
// a free slot.
long open_path(Vorq::Env::Cap_entry const *caps, char const *path, Path_backend &backend,
               long timeout_ms, Q7::Cap *out);

}
