// The platform test program: linked like every user program, it runs the
// checks of each group, or with an argument ends in one of the ways a
// program can end.

#include "check.h"
#include "platform_tests.h"
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int check_failures;

void check_failed(char const *file, int line, char const *what)
{
  ++check_failures;
  printf("FAILED %s:%d: %s\n", file, line, what);
}

namespace {

// Static objects are built in order before main and destroyed in reverse
// after it; the check at exit runs after both destructors, since it was
// registered before either object was complete.
char order[8];
void append(char c) { order[strlen(order)] = c; }

void check_destruction_order()
{
  if (strcmp(order, "ABba") != 0) {
    printf("FAILED static objects: %s\n", order);
    _Exit(3);
  }
}

struct Static_object
{
  char name;
  explicit Static_object(char n) : name(n)
  {
    if (n == 'A')
      atexit(check_destruction_order);
    append(n);
  }
  ~Static_object() { append(static_cast<char>(name - 'A' + 'a')); }
};
Static_object first('A');
Static_object second('B');

[[noreturn]] void end_by(char const *how)
{
  if (strcmp(how, "abort") == 0)
    abort();
  if (strcmp(how, "_exit") == 0)
    _exit(7);
  if (strcmp(how, "uncaught") == 0)
    throw 1;
  if (strcmp(how, "terminate-signal") == 0)
    raise(SIGTERM);
  if (strcmp(how, "ignored-signal") == 0) {
    raise(SIGCHLD);
    exit(9);
  }
  exit(2);
}

} // namespace

int main(int argc, char **argv)
{
  if (argc > 1)
    end_by(argv[1]);

  CHECK(strcmp(order, "AB") == 0);
  test_formats();
  test_output();
  test_memory();
  test_exceptions();
  test_type_information();
  test_statics();
  test_errno();
  test_clock();
  test_jumps_and_threads();
  test_posix_calls();

  printf("%s: %d failed checks\n", argv[0], check_failures);
  return check_failures ? 1 : 0;
}
