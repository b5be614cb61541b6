/* Dies of a bad pointer one call below main, for the dynamically linked
 * cases of system/test_backtrace.py: inside the C library, or with
 * "construct" in its own element constructor, which the language run time
 * (exrt.so) calls for an array. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

/* The language run time's array construction, by its ABI name. */
void *__cxa_vec_ctor(void *array, size_t count, size_t size, void (*construct)(void *),
                     void (*destroy)(void *));

/* Nothing is mapped in the lowest page. */
static const char *const bad_name = (const char *)0x10;

__attribute__((noinline)) size_t measure(const char *name)
{
  printf("bt_victim_dyn: measuring %p\n", (void *)name);
  fflush(stdout);
  return strlen(name);
}

__attribute__((noinline)) void construct(void *element)
{
  *(int *)element = 1;
}

__attribute__((noinline)) void build(void *array)
{
  printf("bt_victim_dyn: constructing at %p\n", array);
  fflush(stdout);
  __cxa_vec_ctor(array, 1, sizeof(int), construct, NULL);
}

int main(int argc, char **argv)
{
  if (argc > 1 && !strcmp(argv[1], "construct"))
    build((void *)bad_name);
  else
    printf("bt_victim_dyn: %zu\n", measure(bad_name));
  return 0;
}
