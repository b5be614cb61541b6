/* Dies of a null-pointer write three calls below main (given "anon", of a
 * jump into anonymous memory; "wild", of a write with sp far from memory)
 * for system/test_backtrace.py, whose frame lines name its line numbers. */
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

int *volatile target;
__attribute__((noinline)) void crash_here(int depth)
{
  printf("bt_victim: crashing %d calls deep\n", depth);
  *target = depth;
}

__attribute__((noinline)) void middle(int depth)
{
  crash_here(depth + 1);
  printf("bt_victim: survived\n");
}

__attribute__((noinline)) void outer(int depth)
{
  middle(depth + 1);
  printf("bt_victim: survived\n");
}

/* Not executable: the fetch faults at the region's first address. */
static void jump_into_anonymous_memory(void)
{
  void *page = mmap(0, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) {
    printf("bt_victim: no anonymous memory\n");
    return;
  }
  printf("bt_victim: jumping to %p\n", page);
  ((void (*)(void))page)();
}

/* Every read of the stack the unwinder makes fails. */
static void crash_with_a_wild_stack(void)
{
  printf("bt_victim: a wild stack\n");
  __asm__ volatile("mov sp, %0\n\tmov r0, #0\n\tstr r0, [r0]" : : "r"(0xe0000000) : "r0", "memory");
}

int main(int argc, char **argv)
{
  if (argc > 1 && !strcmp(argv[1], "anon"))
    jump_into_anonymous_memory();
  else if (argc > 1 && !strcmp(argv[1], "wild"))
    crash_with_a_wild_stack();
  else
    outer(1);
  return 0;
}
