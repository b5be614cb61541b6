// The root task's terminal paths in host tests: an assertion failure
// prints its message and aborts, where death tests see it.

#include <cstdio>
#include <cstdlib>

#include "kiv_assert.h"

namespace Kiv {

void assertion_failed(char const *file, unsigned line, char const *function,
                      char const *expression)
{
  std::fprintf(stderr, "kiv: %s: %u: %s: Assertion `%s' failed.\n", file, line, function,
               expression);
  std::abort();
}

}
