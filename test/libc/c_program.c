/* A plain C program over the C library, with nothing of C++ in it: it
 * prints, allocates, uses thread-local data, sleeps one second by the
 * clock and ends through _exit with status 5, on the host under qemu-arm
 * and in the root task's place alike. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { Exit_status = 5, Blocks = 64 };

static __thread int per_thread = 42;

static long long now_us(void)
{
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

static int allocations_hold(void)
{
  char *blocks[Blocks];
  int ok = 1;
  for (int i = 0; i < Blocks; ++i) {
    blocks[i] = malloc(100 + 37 * i);
    if (!blocks[i])
      return 0;
    memset(blocks[i], i, 100 + 37 * i);
  }
  for (int i = 0; i < Blocks; ++i) {
    ok &= blocks[i][99 + 37 * i] == (char)i;
    free(blocks[i]);
  }
  return ok;
}

int main(void)
{
  printf("c program: printf %d %s %x\n", 12, "text", 255u);
  printf("c program: malloc %s\n", allocations_hold() ? "ok" : "FAILED");
  per_thread += 1;
  printf("c program: thread-local %d\n", per_thread);
  long long const start = now_us();
  sleep(1);
  printf("c program: sleep(1) took %lld us\n", now_us() - start);
  fflush(stdout);
  _exit(Exit_status);
}
