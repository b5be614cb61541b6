// The kernel's formatter, checked against fixed texts for every format the
// kernel uses, and its bounded variants.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "lib/libc_k/format.h"
#include "lib/libc_k/snprintf.h"

namespace {

// Formats into a large buffer with the kernel's snprintf.
template<typename... Args>
std::string fmt(char const *f, Args... args)
{
  // Results must stay below 256 characters; a longer one is cut, and the length check below then
  // fails.
  char buf[256];
  // The formats are the tests' own literals, passed on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
  int n = Libc_k::snprintf(buf, sizeof(buf), f, args...);
#pragma GCC diagnostic pop
  // Checks the returned count for every format that passes through here, so the tests need to
  // compare just the text.
  EXPECT_EQ(n, static_cast<int>(std::string(buf).size())) << f;
  return buf;
}

TEST(Format, Integers)
{
  EXPECT_EQ(fmt("%d", 0), "0");
  EXPECT_EQ(fmt("%d", -1), "-1");
  EXPECT_EQ(fmt("%i", 1234567), "1234567");
  EXPECT_EQ(fmt("%d", INT_MIN), "-2147483648");
  EXPECT_EQ(fmt("%u", 4294967295u), "4294967295");
  EXPECT_EQ(fmt("%x", 0xdeadbeefu), "deadbeef");
  EXPECT_EQ(fmt("%X", 0xdeadbeefu), "DEADBEEF");
  EXPECT_EQ(fmt("%02x", 5u), "05");
  EXPECT_EQ(fmt("%02x", 0x33u), "33");
  // A width is a minimum: 0x123 keeps its three digits.
  EXPECT_EQ(fmt("%02x", 0x123u), "123");
  EXPECT_EQ(fmt("%08x", 0xabcu), "00000abc");
  EXPECT_EQ(fmt("%ld", -5L), "-5");
  // The expected text takes long to be 32 bits wide, as on the 32-bit target.
  EXPECT_EQ(fmt("%ld", LONG_MIN), "-2147483648");
  EXPECT_EQ(fmt("%lu", 3000000000UL), "3000000000");
  EXPECT_EQ(fmt("%lx", 0xf0000000UL), "f0000000");
  EXPECT_EQ(fmt("%08lx", 0x1fUL), "0000001f");
  EXPECT_EQ(fmt("%o", 8u), "10");
  // The length modifier narrows the argument first: 0x1ff becomes the byte 0xff, which is -1 when
  // signed, and 0x12345 becomes 0x2345, which is 9029.
  EXPECT_EQ(fmt("%hhd", 0x1ff), "-1");
  EXPECT_EQ(fmt("%hu", 0x12345), "9029");
}

TEST(Format, SixtyFourBit)
{
  EXPECT_EQ(fmt("%lld", -1LL), "-1");
  // The magnitude of this value does not fit into a signed 64-bit integer, so simply negating it
  // before printing the digits would overflow.
  EXPECT_EQ(fmt("%lld", LLONG_MIN), "-9223372036854775808");
  EXPECT_EQ(fmt("%lld", LLONG_MAX), "9223372036854775807");
  EXPECT_EQ(fmt("%llu", ULLONG_MAX), "18446744073709551615");
  EXPECT_EQ(fmt("%llu", 4294967296ULL), "4294967296");
  EXPECT_EQ(fmt("%llx", 0x123456789abcdef0ULL), "123456789abcdef0");
  EXPECT_EQ(fmt("%04llx", 3ULL), "0003");
  EXPECT_EQ(fmt("%04llx", 0x2020000ULL), "2020000");
  // A 64-bit argument between two words keeps both neighbours in place.
  EXPECT_EQ(fmt("%d %llx %d", 1, 0x100000002ULL, 3), "1 100000002 3");
}

TEST(Format, SizesAndPointers)
{
  EXPECT_EQ(fmt("%zu", sizeof(int)), "4");
  EXPECT_EQ(fmt("%zd", static_cast<ptrdiff_t>(-7)), "-7");
  EXPECT_EQ(fmt("%p", reinterpret_cast<void *>(0xf0001234)), "0xf0001234");
  EXPECT_EQ(fmt("%p", nullptr), "(nil)");
  // The width covers the 0x prefix as well: eight blanks and the four characters of 0x10.
  EXPECT_EQ(fmt("[%12p]", reinterpret_cast<void *>(0x10)), "[        0x10]");
  EXPECT_EQ(fmt("[%-6p]", reinterpret_cast<void *>(0x10)), "[0x10  ]");
}

TEST(Format, FlagsWidthPrecision)
{
  EXPECT_EQ(fmt("[%5d]", 42), "[   42]");
  EXPECT_EQ(fmt("[%-5d]", 42), "[42   ]");
  // The sign counts towards the width and comes before the zeros.
  EXPECT_EQ(fmt("[%05d]", -42), "[-0042]");
  // Left alignment overrides zero padding.
  EXPECT_EQ(fmt("[%-05d]", 42), "[42   ]");
  EXPECT_EQ(fmt("[%+d]", 42), "[+42]");
  EXPECT_EQ(fmt("[% d]", 42), "[ 42]");
  EXPECT_EQ(fmt("[%.3d]", 7), "[007]");
  EXPECT_EQ(fmt("[%6.3d]", -7), "[  -007]");
  // A precision turns off the zero flag: three digits are made first, then blanks fill the width
  // of six.
  EXPECT_EQ(fmt("[%06.3d]", 7), "[   007]");
  // Zero with a precision of zero prints no digit at all.
  EXPECT_EQ(fmt("[%.0d]", 0), "[]");
  EXPECT_EQ(fmt("[%#x]", 0x1fu), "[0x1f]");
  EXPECT_EQ(fmt("[%#x]", 0u), "[0]");
  // The prefix takes two of the ten columns, which leaves eight for the zero-padded digits.
  EXPECT_EQ(fmt("[%#010x]", 0x1fu), "[0x0000001f]");
  EXPECT_EQ(fmt("[%6ld]", -123L), "[  -123]");
  EXPECT_EQ(fmt("[%-6lu]", 123UL), "[123   ]");
  EXPECT_EQ(fmt("[%*d]", 4, 1), "[   1]");
  // A negative width argument means left alignment in a field of its absolute size.
  EXPECT_EQ(fmt("[%*d]", -4, 1), "[1   ]");
}

TEST(Format, CharsAndStrings)
{
  EXPECT_EQ(fmt("%c%c", 'o', 'k'), "ok");
  EXPECT_EQ(fmt("[%3c]", 'x'), "[  x]");
  EXPECT_EQ(fmt("%s", "text"), "text");
  // The precision is an upper limit on the characters taken from the string; a shorter string is
  // not padded to it.
  EXPECT_EQ(fmt("%.4s", "console"), "cons");
  EXPECT_EQ(fmt("%.4s", "ab"), "ab");
  EXPECT_EQ(fmt("[%*s]", 6, "ab"), "[    ab]");
  EXPECT_EQ(fmt("[%-*s]", 6, "ab"), "[ab    ]");
  EXPECT_EQ(fmt("[%-8s|%8s]", "l", "r"), "[l       |       r]");
  EXPECT_EQ(fmt("[%.*s]", 2, "abcdef"), "[ab]");
  EXPECT_EQ(fmt("%s", static_cast<char const *>(nullptr)), "(null)");
  EXPECT_EQ(fmt("100%%"), "100%");
  EXPECT_EQ(fmt("\033[1mPanic: %s\033[m", "x"), "\033[1mPanic: x\033[m");
}

TEST(Format, SystemTexts)
{
  EXPECT_EQ(fmt("\nAssertion failed at %s:%u:%p: %s\n", "./src/kern/x", 12u,
                reinterpret_cast<void *>(0xf0012340), "a == b"),
            "\nAssertion failed at ./src/kern/x:12:0xf0012340: a == b\n");
  EXPECT_EQ(fmt("Comport/base 0x%04llx is not accepted by the uart driver!\n", 3ULL),
            "Comport/base 0x0003 is not accepted by the uart driver!\n");
  EXPECT_EQ(fmt("EXCEPTION: (%02x) %s pfa=%08lx, error=%08lx psr=%08lx\n", 0x25u, "data abt (kernel)",
                0x10UL, 0x94000046UL, 0x600001daUL),
            "EXCEPTION: (25) data abt (kernel) pfa=00000010, error=94000046 psr=600001da\n");
}

TEST(Format, LongOutputCrossesTheWriterBuffer)
{
  std::string expected(300, 'x');
  // The result has 503 characters, too many for the buffer in fmt(), so this test brings its own.
  char buf[600];
  int n = Libc_k::snprintf(buf, sizeof(buf), "%s|%200s|%d", expected.c_str(), "y", 5);
  EXPECT_EQ(n, 300 + 1 + 200 + 1 + 1);
  EXPECT_EQ(std::string(buf), expected + "|" + std::string(199, ' ') + "y|5");
}

TEST(Snprintf, Truncation)
{
  struct Case { size_t size; char const *text; };
  // The size includes the terminator: 7 is the first that holds all six characters, and 6 loses
  // the last one.
  Case const cases[] = { {0, ""}, {1, ""}, {2, "a"}, {6, "abcde"}, {7, "abcde6"}, {8, "abcde6"} };
  for (auto const &c : cases)
    {
      char buf[16];
      memset(buf, '#', sizeof(buf));
      int n = Libc_k::snprintf(buf, c.size, "%s%d", "abcde", 6);
      // The count is the length of the untruncated text, whatever the size, so a caller can detect
      // truncation by comparing it with the size.
      EXPECT_EQ(n, 6) << c.size;
      // With size 0 not even a terminator is written, so the buffer is no valid string to compare.
      if (c.size)
        {
          EXPECT_STREQ(buf, c.text) << c.size;
        }
      size_t const used = c.size ? strlen(c.text) + 1 : 0;
      // Nothing beyond the text and its terminator is touched.
      for (size_t i = used; i < sizeof(buf); ++i)
        EXPECT_EQ(buf[i], '#') << c.size << " at " << i;
    }
}

TEST(StrbufPrintf, AppendsAndReportsTruncation)
{
  char buf[10];
  memset(buf, '#', sizeof(buf));
  Strbuf b{buf, sizeof(buf)};

  EXPECT_EQ(strbuf_printf(&b, "%s", "abcd"), 1);
  EXPECT_EQ(b.cursor, buf + 4);
  // The cursor rests on the terminator, which the next append overwrites; the space left therefore
  // still includes that byte: 10 - 4 = 6.
  EXPECT_EQ(b.remaining, 6);
  EXPECT_STREQ(buf, "abcd");

  // Six bytes and the NUL do not fit into the six left.
  EXPECT_EQ(strbuf_printf(&b, "%d", 123456), 0);
  // Truncation marks the buffer as full. The cursor moves past the terminator to the end, and
  // later appends fail without changing the text.
  EXPECT_EQ(b.remaining, 0);
  EXPECT_EQ(b.cursor, buf + 10);
  EXPECT_STREQ(buf, "abcd12345");

  // A full buffer takes nothing more.
  EXPECT_EQ(strbuf_printf(&b, "x"), 0);
  EXPECT_EQ(b.cursor, buf + 10);
}

TEST(StrbufPrintf, TwelveCharactersIntoTen)
{
  char buf[10];
  Strbuf b{buf, 10};
  EXPECT_EQ(strbuf_printf(&b, "%s", "123456789012"), 0);
  EXPECT_EQ(b.remaining, 0);
  EXPECT_EQ(b.cursor, buf + 10);
  EXPECT_STREQ(buf, "123456789");
}

TEST(StrbufPrintf, ExactFitLeavesRoomForTheTerminator)
{
  char buf[4];
  Strbuf b{buf, 4};
  EXPECT_EQ(strbuf_printf(&b, "abc"), 1);
  // The one byte left holds the terminator, so appending an empty string still succeeds, while a
  // single character does not fit.
  EXPECT_EQ(b.remaining, 1);
  EXPECT_EQ(strbuf_printf(&b, "%s", ""), 1);
  EXPECT_EQ(strbuf_printf(&b, "d"), 0);
}

// A sink that takes a fixed number of pieces and then refuses.
struct Refusing_sink
{
  int pieces_left;
  std::string text;

  static bool take(void *ctx, char const *t, size_t len)
  {
    auto *s = static_cast<Refusing_sink *>(ctx);
    // The test uses the value before the decrement: with 1 left, the first piece is taken and the
    // second refused.
    if (s->pieces_left-- <= 0)
      return false;
    s->text.append(t, len);
    return true;
  }
};

// Turns variable arguments into the va_list that vformat() takes.
int format_to(Refusing_sink &s, char const *f, ...)
{
  va_list args;
  va_start(args, f);
  int n = Libc_k::vformat(Refusing_sink::take, &s, f, args);
  va_end(args);
  return n;
}

TEST(Vformat, StopsWhenTheSinkRefuses)
{
  Refusing_sink ok{100, {}};
  EXPECT_EQ(format_to(ok, "%d-%s", 7, "x"), 3);
  EXPECT_EQ(ok.text, "7-x");

  Refusing_sink none{0, {}};
  // A refusal makes the result -1 instead of a count, even if earlier pieces were accepted.
  EXPECT_EQ(format_to(none, "%d-%s", 7, "x"), -1);

  // Text longer than the internal buffer arrives in several pieces; a refusal
  // in the middle stops the rest.
  std::string big(200, 'b');
  Refusing_sink one{1, {}};
  // The short "a" is handed over on its own before the long string, so it uses up the one piece
  // allowed.
  EXPECT_EQ(format_to(one, "%s%s%s", "a", big.c_str(), "c"), -1);
  EXPECT_EQ(one.text, "a");
}

}
