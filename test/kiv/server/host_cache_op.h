#pragma once
// The cache operations the root task's objects asked for on the host,
// which has no caches to maintain: recorded, so that tests see which
// ranges would have been cleaned.

#include <vector>

#include "kernel_ops.h"

namespace Kiv_test {

struct Cache_call
{
  Kiv::Cache_op op;
  Kiv::Addr start, end;

  bool operator==(Cache_call const &o) const
  {
    return op == o.op && start == o.start && end == o.end;
  }
};

std::vector<Cache_call> &cache_calls();

}
