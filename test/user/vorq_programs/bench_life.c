/* The benchmark's program under the loader (benchmark kernel only). With
 * no argument it ends in main at once (status 5): its parent times its
 * whole life. With "parts" it says how far the count got by main, then
 * times its first touch of a bss page, one nothing near it has touched. */

#include <stdio.h>
#include <string.h>

#include "kern/test_debug_svc.h"

static char bss[1 << 20];

enum { Page = 4096, Faulted = 1000 };

static unsigned long count(void)
{
  register unsigned long r0 asm("r0");
  __asm__ volatile("svc %[read]" : "=r"(r0) : [read] "i"(TEST_SVC_READ) : "memory");
  return r0;
}

static int present(char volatile *p)
{
  __asm__ volatile("svc %[mark]" : : [mark] "i"(TEST_SVC_MARK) : "r0", "memory");
  (void)*p;
  return count() < Faulted;
}

/* How many pages around page the fault made present: those on either
 * side up to the first whose touch takes a fault's instructions. */
static unsigned pages_present(char volatile *page)
{
  unsigned n = 1;
  for (char volatile *p = page + Page; p < bss + sizeof bss && present(p); p += Page)
    ++n;
  for (char volatile *p = page - Page; p >= bss && present(p); p -= Page)
    ++n;
  return n;
}

int main(int argc, char **argv)
{
  unsigned long const at_main = count();
  if (argc < 2 || strcmp(argv[1], "parts"))
    return 5;
  printf("bench: loader_start_to_main_instructions %lu\n", at_main);
  char volatile *page = bss + (512 << 10);
  __asm__ volatile("svc %[mark]" : : [mark] "i"(TEST_SVC_MARK) : "r0", "memory");
  (void)*page;
  unsigned long const fault = count();
  printf("bench: vorq_bss_fault_instructions %lu\n", fault);
  printf("bench: vorq_bss_fault_pages %u\n", pages_present(page));
  return 3;
}
