/* The loader's first test program: static C over musl at 0x10000 with the
 * runtime's file layer. It prints its arguments, touches 1 MiB of bss and
 * 64 KiB of stack (every page a fault the loader serves), reads its
 * thread-local word and the head of its own boot module, and ends with 3.
 * With the argument "write-rodata" it writes its read-only data; with the
 * module rom/hello.txt it goes through its file layer's calls, and an
 * argument "loader-at=<hex>" names the loader's image for them. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "hello_files.h"

enum { Page = 4096, Bss_bytes = 1 << 20, Stack_bytes = 64 << 10 };

static char bss[Bss_bytes];
static char const rodata[16] = "read-only data";
__thread int t = 7;

static unsigned touch(volatile char *p, unsigned n)
{
  unsigned pages = 0;
  for (unsigned i = 0; i < n; i += Page) {
    p[i] = 1;
    pages += p[i];
  }
  return pages;
}

static unsigned touch_stack(void)
{
  volatile char frame[Stack_bytes];
  return touch(frame, sizeof frame);
}

int main(int argc, char **argv)
{
  for (int i = 0; i < argc; ++i)
    printf("hello_c: argv[%d] '%s'\n", i, argv[i]);
  printf("hello_c: bss pages %u\n", touch(bss, sizeof bss));
  printf("hello_c: stack pages %u\n", touch_stack());
  printf("hello_c: t = %d\n", t);
  hello_own_file(argv[0]);
  unsigned long loader_at = 0;
  for (int i = 1; i < argc; ++i)
    if (!strncmp(argv[i], "loader-at=", 10))
      loader_at = strtoul(argv[i] + 10, 0, 16);
  if (argc > 1 && !strcmp(argv[1], "write-rodata")) {
    *(char volatile *)rodata = 'R';
    printf("hello_c: rodata written\n");
  }
  hello_files(argv[0], loader_at);
  return 3;
}
