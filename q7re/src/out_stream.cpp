// Number formatting of the output stream and its two back-ends.

#include "q7/out_stream.h"

#include <cstring>
#include <new>

#include "q7/log.h"

namespace Q7 {

namespace {

char const digits[] = "0123456789abcdef";

enum : unsigned
{
  Number_digits = 20,   // a 64-bit number in base 10 or 16
  Padded_digits = 64,   // a 64-bit number in base 2
  Padded_width_max = 30,
  Base_min = 2,
  Base_max = 16,
};

// Writes v in base backwards from end; answers the first digit.
char *to_digits(unsigned long long v, unsigned base, char *end)
{
  char *p = end;
  do
    {
      *--p = digits[v % base];
      v /= base;
    }
  while (v);
  return p;
}

}

Manip const dec = { 10 };
Manip const hex = { 16 };

constinit Null_out_stream null_stream;
constinit Out_stream *out = &null_stream;
constinit Out_stream *err = &null_stream;

void Out_stream::put_string(char const *text)
{
  if (!text)
    text = "(NULL)";
  write(text, strlen(text));
}

void Out_stream::put_digits(unsigned long long v, bool negative)
{
  char buf[Number_digits + 1];
  char *end = buf + sizeof(buf);
  char *p = to_digits(v, _base, end);
  if (negative)
    *--p = '-';
  write(p, end - p);
}

void Out_stream::put_signed(long long v)
{
  // The magnitude as unsigned, so that the most negative value is exact.
  unsigned long long m = v < 0 ? 0ull - (unsigned long long)v : v;
  put_digits(m, v < 0);
}

void Out_stream::put_unsigned(unsigned long long v)
{
  put_digits(v, false);
}

void Out_stream::put_padded(unsigned long long v, unsigned base, unsigned width, char fill)
{
  if (base < Base_min || base > Base_max)
    return;
  if (width > Padded_width_max)
    width = Padded_width_max;
  char buf[Padded_digits];
  char *end = buf + sizeof(buf);
  char *p = to_digits(v, base, end);
  while (unsigned(end - p) < width)
    *--p = fill;
  write(p, end - p);
}

void Out_stream::set_base(Manip m)
{
  if (m.base == dec.base || m.base == hex.base)
    _base = m.base;
}

void Stdio_out_stream::write(char const *text, unsigned long len)
{
  while (len)
    {
      size_t n = fwrite(text, 1, len, _f);
      if (!n)
        return;
      text += n;
      len -= n;
    }
}

void Log_out_stream::write(char const *text, unsigned long len)
{
  q7_log_write(_log.cap(), text, len);
}

namespace {

bool streams_claimed;

// True for the first caller only.
bool claim_streams()
{
  return !__atomic_exchange_n(&streams_claimed, true, __ATOMIC_ACQ_REL);
}

// Static storage the streams are built in at start-up, never destroyed, so
// that output works until the program's very end.
alignas(Stdio_out_stream) unsigned char stdout_mem[sizeof(Stdio_out_stream)];
alignas(Stdio_out_stream) unsigned char stderr_mem[sizeof(Stdio_out_stream)];
alignas(Log_out_stream) unsigned char log_mem[sizeof(Log_out_stream)];

}

void Out_stream::init_streams()
{
  if (!claim_streams())
    return;
  out = new (stdout_mem) Stdio_out_stream(stdout);
  err = new (stderr_mem) Stdio_out_stream(stderr);
}

void Out_stream::init_log_streams()
{
  claim_streams();
  out = err = new (log_mem) Log_out_stream(Cap(Q7_KERNEL_LOG_CAP));
}

}
