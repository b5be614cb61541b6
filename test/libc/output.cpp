// Standard output and error reach the log back-end, line by line.

#include "check.h"
#include "host_backends.h"
#include "platform_tests.h"
#include <stdio.h>
#include <string.h>

void test_output()
{
  fflush(stdout);
  host_log_clear();

  // Line-buffered: the log answers the terminal query, which the C
  // library asks on the first write.
  printf("line %d\n", 1);
  printf("line %d\n", 2);
  CHECK(strcmp(host_log_text(), "line 1\nline 2\n") == 0);

  host_log_clear();
  printf("partial ");
  CHECK(strcmp(host_log_text(), "") == 0);
  fflush(stdout);
  CHECK(strcmp(host_log_text(), "partial ") == 0);

  // Unbuffered: out at once.
  fputs("to stderr\n", stderr);
  CHECK(strcmp(host_log_text(), "partial to stderr\n") == 0);

  // A block larger than the stream buffer arrives whole (blank, so that
  // it does not fill the test's output).
  static char block[3000];
  memset(block, ' ', sizeof block - 2);
  block[sizeof block - 2] = '\n';
  host_log_clear();
  CHECK(fputs(block, stdout) >= 0);
  fflush(stdout);
  CHECK(strcmp(host_log_text(), block) == 0);
}
