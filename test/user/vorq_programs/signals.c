/* The loader's signal test program: static C over musl. Its one argument
 * names the scenario; each boot runs one. */

#include <stdio.h>
#include <string.h>

/* A read through r4 = 0, the register a handler may point elsewhere. */
static int read_through_r4(int const *p)
{
  register int const *r4 asm("r4") = p;
  register int r0 asm("r0");
  asm volatile("ldr %0, [%1]" : "=r"(r0) : "r"(r4) : "memory");
  return r0;
}

static int null_read(void)
{
  printf("signals: reading address 0\n");
  fflush(stdout);
  return read_through_r4(0);
}

struct scenario
{
  char const *name;
  int (*run)(void);
};

static struct scenario const scenarios[] = {
  { "null-read", null_read },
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
