/*
 * Cache operations append to one program-wide list, which tests read and change by reference.
 */
#include "host_cache_op.h"

namespace Kiv_test {

std::vector<Cache_call> &cache_calls()
{
  static std::vector<Cache_call> calls;
  return calls;
}

}

namespace Kiv {

void cache_op(Cache_op op, Addr start, Addr end)
{
  Kiv_test::cache_calls().push_back({ op, start, end });
}

}
