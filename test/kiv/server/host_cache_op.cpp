// The host has no caches to maintain for the root task's objects.

#include "kernel_ops.h"

namespace Kiv {

void cache_op(Cache_op, Addr, Addr) {}

}
