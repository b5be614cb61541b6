/* printf's conversions, compiled as C with the user programs' flags. */

#include "check.h"
#include "platform_tests.h"
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Formats values into one small buffer and compares both the text and the returned length with
   what is expected. A mismatch also prints the two strings, and the remaining checks still run.
   Truncation and scanning are checked at the end. */
void test_formats(void)
{
  char b[64];

#define FORMAT(expected, ...)                                                   \
  do {                                                                          \
    int const n = snprintf(b, sizeof b, __VA_ARGS__);                           \
    CHECK(n == (int)strlen(expected) && strcmp(b, expected) == 0);              \
    if (strcmp(b, expected) != 0)                                               \
      printf("  got \"%s\", expected \"%s\"\n", b, expected);                   \
  } while (0)

  FORMAT("-17|0042|  ab|ab  |", "%d|%04d|%4s|%-4s|", -17, 42, "ab", "ab");
  FORMAT("-9223372036854775808", "%lld", (long long)INT64_MIN);
  FORMAT("18446744073709551615", "%llu", (unsigned long long)UINT64_MAX);
  FORMAT("4294967295 ffffffff 0XFF 0377", "%u %x %#X %#o", 4294967295u, 0xffffffffu, 255, 255);
  FORMAT("-128 255 65535", "%hhd %hhu %hu", 128, 255, 65535);
  FORMAT("12345 7", "%zu %td", (size_t)12345, (ptrdiff_t)7);
  FORMAT("3.14159 3.1416 +2.500e+03", "%g %.4f %+.3e", 3.14159265, 3.14159265, 2500.0);
  /* Exact halves go to the even neighbour, so 0.5 gives 0 and 2.5 gives 2. */
  FORMAT("0 2 2 4", "%.0f %.0f %.0f %.0f", 0.5, 1.5, 2.5, 3.5);
  FORMAT("1e+100 inf -inf nan", "%g %f %f %f", 1e100, 1.0 / 0.0, -1.0 / 0.0, 0.0 / 0.0);
  FORMAT("0x1p+0 0x1.8p+1", "%a %a", 1.0, 3.0);
  /* Each star takes its width from the arguments: width 5 for the first -5, then width 4,
     left-aligned, for the second. */
  FORMAT("   -5|-5  |+5", "%*d|%-*d|%+d", 5, -5, 4, -5, 5);
  FORMAT("x%y 0x1234", "%c%%%c %p", 'x', 'y', (void *)0x1234);
  FORMAT("abc", "%.3s", "abcdef");

  /* A truncated result still answers the full length. */
  size_t volatile small = 4;
  /* Size 4 leaves room for three letters and the terminator. */
  CHECK(snprintf(b, small, "%s", "abcdef") == 6 && strcmp(b, "abc") == 0);

  /* Scanning back what was printed. */
  int i;
  double d;
  char word[8];
  /* The width 7 leaves the last byte of word for the terminator. */
  CHECK(sscanf("17 2.5 word", "%d %lf %7s", &i, &d, word) == 3);
  CHECK(i == 17 && d == 2.5 && strcmp(word, "word") == 0);
}
