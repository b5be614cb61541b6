/* The loader's signal test program: static C over musl. Its one argument
 * names the scenario; each boot runs one. */

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <ucontext.h>

#include "bt_service.h"

/* A read through r4, the register a handler may point elsewhere; r4 is
 * named clobbered, since the handler changes it. */
static int read_through_r4(int const *p)
{
  int v;
  // The fault is raised by the ldr, so a handler's return restarts the ldr and not the mov. A new
  // r4 in the saved context is therefore the address of the second try.
  asm volatile("mov r4, %1\n\tldr %0, [r4]" : "=r"(v) : "r"(p) : "r4", "memory");
  return v;
}

static int null_read(void)
{
  printf("signals: reading address 0\n");
  // Flushed before the fault, which may end the process with the line still in stdio's buffer.
  fflush(stdout);
  return read_through_r4(0);
}

static int buffer = 42;
// Written in handlers and read by the code they interrupt; volatile makes the loop in
// alarm_handled read handler_runs afresh.
static volatile int caught_signo, caught_addr_is_null, handler_runs;

// Returning with the context unchanged would restart the load at address 0 and fault again. With
// the saved r4 at buffer the retried load reads 42.
static void repair(int signo, siginfo_t *info, void *context)
{
  caught_signo = signo;
  caught_addr_is_null = info->si_addr == 0;
  ((ucontext_t *)context)->uc_mcontext.arm_r4 = (unsigned long)&buffer;
}

static int handled_fault(void)
{
  // Without SA_SIGINFO the handler would not be given the info and context that repair works on.
  struct sigaction a = { .sa_sigaction = repair, .sa_flags = SA_SIGINFO };
  if (sigaction(SIGSEGV, &a, 0))
    return 1;
  int const v = read_through_r4(0);
  printf("signals: handler got signal %d, si_addr null %d; the load read %d\n", caught_signo,
         caught_addr_is_null, v);
  return 0;
}

static char alt_stack[16384];
static volatile int on_alt_stack;

static void count(int signo)
{
  (void)signo;
  // The address of a local tells which stack the handler is running on.
  char here;
  ++handler_runs;
  on_alt_stack = &here >= alt_stack && &here < alt_stack + sizeof alt_stack;
}

// A signal it raises stays blocked while the handler runs, and is
// delivered as the handler returns.
static void raise_blocked(int signo)
{
  (void)signo;
  // SIGALRM is in the sa_mask of this handler, so the raise leaves it pending and the count
  // printed next has not moved.
  raise(SIGALRM);
  printf("signals: SIGALRM raised in a handler, runs %d\n", handler_runs);
}

// The expected count goes 0 while blocked, 1 once unblocked, still 1 inside raise_blocked, 2 after
// it, 3 after SIGUSR1 and 4 after the first SIGUSR2.
static int delivery(void)
{
  struct sigaction a = { .sa_handler = count };
  sigaction(SIGALRM, &a, 0);
  sigset_t alrm;
  sigemptyset(&alrm);
  sigaddset(&alrm, SIGALRM);
  sigprocmask(SIG_BLOCK, &alrm, 0);
  raise(SIGALRM);
  printf("signals: blocked SIGALRM pending, runs %d\n", handler_runs);
  sigprocmask(SIG_UNBLOCK, &alrm, 0);
  printf("signals: unblocked, runs %d\n", handler_runs);

  struct sigaction hup = { .sa_handler = raise_blocked };
  sigaddset(&hup.sa_mask, SIGALRM);
  sigaction(SIGHUP, &hup, 0);
  raise(SIGHUP);
  printf("signals: after the handler, runs %d\n", handler_runs);

  stack_t s = { .ss_sp = alt_stack, .ss_size = sizeof alt_stack };
  if (sigaltstack(&s, 0))
    return 1;
  // sigaltstack alone moves no handler; the flag asks for it.
  struct sigaction on = { .sa_handler = count, .sa_flags = SA_ONSTACK };
  sigaction(SIGUSR1, &on, 0);
  raise(SIGUSR1);
  printf("signals: SA_ONSTACK handler on the alternate stack %d\n", on_alt_stack);

  // The default action is back once the handler is entered, so the second SIGUSR2 ends the process
  // and "still here" shows a failed reset.
  struct sigaction once = { .sa_handler = count, .sa_flags = SA_RESETHAND };
  sigaction(SIGUSR2, &once, 0);
  raise(SIGUSR2);
  printf("signals: SA_RESETHAND handler ran, runs %d\n", handler_runs);
  fflush(stdout);
  raise(SIGUSR2);
  printf("signals: still here\n");
  return 0;
}

static int aborting(void)
{
  printf("signals: abort\n");
  fflush(stdout);
  abort();
}

static volatile unsigned long spins;

static int alarm_default(void)
{
  // One shot after 500 ms. SIGALRM keeps its default action, which is what ends the endless loop
  // below.
  struct itimerval v = { .it_value = { 0, 500000 } };
  if (setitimer(ITIMER_REAL, &v, 0))
    return 1;
  printf("signals: timer set\n");
  fflush(stdout);
  for (;;)
    ++spins;
}

static int alarm_handled(void)
{
  struct sigaction a = { .sa_handler = count };
  sigaction(SIGALRM, &a, 0);
  struct itimerval v = { .it_interval = { 0, 100000 }, .it_value = { 0, 100000 } };
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  if (setitimer(ITIMER_REAL, &v, 0))
    return 1;
  while (handler_runs < 5)
    ++spins;
  clock_gettime(CLOCK_MONOTONIC, &end);
  // A zero it_value disarms the timer, so the count stops moving before it is printed.
  struct itimerval off = { 0 };
  setitimer(ITIMER_REAL, &off, 0);
  // The nanosecond difference may be negative: from 1.9 s to 2.4 s gives 1000 - 500 = 500 ms,
  // about what five periods of 100 ms should take.
  long const ms = (end.tv_sec - start.tv_sec) * 1000 + (end.tv_nsec - start.tv_nsec) / 1000000;
  printf("signals: %d SIGALRMs counted\n", handler_runs);
  printf("signals: the fifth after %ld ms\n", ms);
  return 0;
}

static int backtrace(void)
{
  int const e = start_backtrace_service();
  printf("signals: backtrace service started (%d)\n", e);
  fflush(stdout);
  if (e)
    return 1;
  return null_read();
}

struct scenario
{
  char const *name;
  int (*run)(void);
};

static struct scenario const scenarios[] = {
  { "null-read", null_read },
  { "handled-fault", handled_fault },
  { "delivery", delivery },
  { "abort", aborting },
  { "alarm", alarm_default },
  { "alarm-handled", alarm_handled },
  { "backtrace", backtrace },
};

int main(int argc, char **argv)
{
  if (argc < 2)
    return 2;
  for (unsigned i = 0; i < sizeof scenarios / sizeof scenarios[0]; ++i)
    if (!strcmp(argv[1], scenarios[i].name))
      return scenarios[i].run();
  printf("signals: no scenario '%s'\n", argv[1]);
  return 2;
}
