#pragma once
// The arguments of a scheduler-proxy create: priority limit, priority
// offset, then CPU-mask words (word k for CPUs 32k to 32k + 31).

#include "typed_args.h"

namespace Kiv {

struct Sched_args
{
  long limit = 0;
  long offset = 0;
  q7_umword_t masks[Typed_args::Max] = {};
  unsigned mask_count = 0;
};

// 0, or the create's error: -19 when the allocator may make no proxy
// (prio_limit 0), -22 for missing or non-number arguments or a limit not
// above the offset, -34 for a limit or offset above prio_limit.
long decode_sched_args(Typed_args const &a, unsigned prio_limit, Sched_args *out);

}
