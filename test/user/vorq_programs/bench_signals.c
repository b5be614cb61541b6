/* The benchmark's signal program under the loader (benchmark kernel
 * only): raise(SIGUSR1) to a handler and back, counted from the call to
 * raise's return, after one round that has faulted in every page the path
 * touches. The handler reads the count at its entry too. */

#include <signal.h>
#include <stdio.h>

#include "bench_count.h"

static volatile unsigned long at_handler;
static volatile int runs;

static void handler(int signo)
{
  (void)signo;
  at_handler = count();
  ++runs;
}

int main(void)
{
  struct sigaction a = { .sa_handler = handler };
  if (sigaction(SIGUSR1, &a, 0))
    return 1;
  raise(SIGUSR1);
  mark();
  raise(SIGUSR1);
  unsigned long const round = count();
  sigset_t old;
  mark();
  sigprocmask(SIG_BLOCK, 0, &old);
  unsigned long const query = count();
  printf("bench: signal_raise_usr1_instructions %lu\n", round);
  printf("bench: signal_raise_to_handler_instructions %lu\n", at_handler);
  printf("bench: signal_mask_query_instructions %lu\n", query);
  printf("bench: signal_handler_runs %d\n", runs);
  return 3;
}
