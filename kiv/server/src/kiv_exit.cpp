// The root task's terminal paths: assertion failures, and the end that
// waits for ever.

#include <cstdio>

#include "kiv_assert.h"
#include "q7/sleep.h"
#include "start_state.h"

namespace Kiv {

void kiv_exit(int code)
{
  std::printf("KIV: is terminating with %d, very bad......\n", code);
  std::fflush(stdout);
  q7_block_forever();
}

void assertion_failed(char const *file, unsigned line, char const *function,
                      char const *expression)
{
  std::fprintf(stderr, "%s: %s: %u: %s: Assertion `%s' failed.\n", "kiv", file, line, function,
               expression);
  kiv_exit(127);
}

}
