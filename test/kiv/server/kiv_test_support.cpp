// The root task's terminal paths in host tests: an assertion failure
// prints its message and aborts, where death tests see it.

#include <cstdio>
#include <cstdlib>

#include "kiv_assert.h"
#include "start_state.h"

namespace Kiv {

void assertion_failed(char const *file, unsigned line, char const *function,
                      char const *expression)
{
  std::fprintf(stderr, "kiv: %s: %u: %s: Assertion `%s' failed.\n", file, line, function,
               expression);
  std::abort();
}

// The root task's end in host tests: the C library's exit reaches it.
void kiv_exit(int code)
{
  std::fprintf(stderr, "kiv: exit %d\n", code);
  std::abort();
}

}
