// From the entry to main: the aux back-end first, then the C library's own
// start-up, which sets the thread pointer, runs the static constructors,
// calls main and exits with its result.

#include "aux_vector.h"

using Main = int(int, char **, char **);

extern "C" {
void _init();
void _fini();
[[noreturn]] int __libc_start_main(Main *, int, char **, void (*)(), void (*)(), void (*)());
[[noreturn]] void q7_program_start(long *stack, Main *main);
}

// Finds the aux vector behind the arguments and the environment on the
// entry stack.
static Vorq::Aux_entry const *find_aux_vector(char **argv, int argc)
{
  char **p = argv + argc + 1;
  while (*p)
    ++p;
  return reinterpret_cast<Vorq::Aux_entry const *>(p + 1);
}

extern "C" void q7_program_start(long *stack, Main *main)
{
  int const argc = static_cast<int>(stack[0]);
  char **argv = reinterpret_cast<char **>(stack + 1);
  vorq_aux_init(find_aux_vector(argv, argc));
  __libc_start_main(main, argc, argv, _init, _fini, nullptr);
}
