/* The file layer's benchmark program under the loader (benchmark kernel
 * only): a 64-KiB boot module read from open to close in 4-KiB reads,
 * with the reads that took a page fault, and malloc(1 MiB) touched page
 * by page, with the touches that took one. Exits with 3. */

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "kern/test_debug_svc.h"

enum { Page = 4096, Reads = 16, Faulted = 1000, Mib = 1 << 20 };

static char buffer[Page];

static void mark(void)
{
  __asm__ volatile("svc %[mark]" : : [mark] "i"(TEST_SVC_MARK) : "r0", "memory");
}

static unsigned long count(void)
{
  register unsigned long r0 asm("r0");
  __asm__ volatile("svc %[read]" : "=r"(r0) : [read] "i"(TEST_SVC_READ) : "memory");
  return r0;
}

int main(void)
{
  buffer[0] = 1;
  mark();
  int fd = open("rom/bench64k", O_RDONLY);
  for (int i = 0; i < Reads; ++i)
    read(fd, buffer, Page);
  close(fd);
  unsigned long const whole = count();

  /* Again, each read on its own: a read that takes a fault's instructions
   * took one. */
  unsigned faults = 0;
  fd = open("rom/bench64k", O_RDONLY);
  for (int i = 0; i < Reads; ++i) {
    mark();
    read(fd, buffer, Page);
    faults += count() > Faulted * 2;
  }
  close(fd);

  char volatile *m = malloc(Mib);
  unsigned touches = 0;
  for (unsigned long at = 0; m && at < Mib; at += Page) {
    mark();
    m[at] = 1;
    touches += count() > Faulted;
  }
  printf("bench: files_read_64k_instructions %lu\n", whole);
  printf("bench: files_read_64k_page_faults %u\n", faults);
  printf("bench: malloc_1m_first_touches %u\n", touches);
  return 3;
}
