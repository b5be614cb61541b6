// The example's throwing variant: it says which aux values it was started
// with (the dynamic loader walks the program headers by AT_PHENT, and
// saves the floating-point registers in setjmp only with VFP in AT_HWCAP),
// then installs the terminate handler without exception backtraces and
// throws an error nobody catches.

#include <exception>
#include <stdio.h>
#include <sys/auxv.h>

#include "q7/runtime_error.h"
#include "q7/terminate_handlers.h"

int main()
{
  printf("demo_greet_dyn_throw: AT_PHENT %lu AT_HWCAP 0x%lx\n", getauxval(AT_PHENT),
         getauxval(AT_HWCAP));
  fflush(stdout);
  std::set_terminate(std::Q7::terminate_handler_no_exc_backtrace);
  throw Q7::Runtime_error(-12, "x");
}
