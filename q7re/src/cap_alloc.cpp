// The process-wide capability allocator, set by the program's start-up.

#include "q7/cap_alloc.h"

namespace Vorq {

Cap_alloc *cap_alloc;

}
