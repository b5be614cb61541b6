// printf-style formatting without floating point, for the kernel.

#include "lib/libc_k/format.h"

#include <stdint.h>

#include "lib/libc_k/string_ops.h"

namespace Libc_k {
namespace {

// Collects output in a small buffer so that a sink sees few, large pieces.
class Writer
{
public:
  Writer(Sink sink, void *ctx) : _sink(sink), _ctx(ctx) {}

  // Appends len bytes of text.
  void put(char const *text, size_t len)
  {
    _count += len;
    if (_failed)
      return;
    if (len > sizeof(_buf) - _used)
      flush();
    if (len >= sizeof(_buf))
      {
        if (!_sink(_ctx, text, len))
          _failed = true;
        return;
      }
    memcpy(_buf + _used, text, len);
    _used += len;
  }

  // Appends n copies of c.
  void repeat(char c, int n)
  {
    for (; n > 0; --n)
      put(&c, 1);
  }

  // Hands the buffered text to the sink; returns the result of the call.
  int finish()
  {
    flush();
    return _failed ? -1 : static_cast<int>(_count);
  }

private:
  void flush()
  {
    if (_used && !_failed && !_sink(_ctx, _buf, _used))
      _failed = true;
    _used = 0;
  }

  Sink _sink;
  void *_ctx;
  char _buf[64];
  size_t _used = 0;
  size_t _count = 0;
  bool _failed = false;
};

enum class Length { Int, Char, Short, Long, Long_long, Size, Ptrdiff, Intmax };

// One conversion directive: %[flags][width][.precision][length]conv.
struct Directive
{
  bool left = false;      // '-': pad on the right
  bool zero = false;      // '0': pad numbers with zeros
  bool plus = false;      // '+': sign on positive numbers
  bool space = false;     // ' ': blank before positive numbers
  bool alt = false;       // '#': 0x prefix for hex, leading 0 for octal
  int width = 0;
  int precision = -1;     // -1: none given
  Length length = Length::Int;
};

// Reads the flags, width, precision and length of a conversion.
char const *parse_directive(char const *p, Directive &s, va_list &args)
{
  for (;; ++p)
    {
      if (*p == '-') s.left = true;
      else if (*p == '0') s.zero = true;
      else if (*p == '+') s.plus = true;
      else if (*p == ' ') s.space = true;
      else if (*p == '#') s.alt = true;
      else break;
    }

  if (*p == '*')
    {
      s.width = va_arg(args, int);
      if (s.width < 0)
        {
          s.left = true;
          s.width = -s.width;
        }
      ++p;
    }
  else
    for (; *p >= '0' && *p <= '9'; ++p)
      s.width = s.width * 10 + (*p - '0');

  if (*p == '.')
    {
      ++p;
      s.precision = 0;
      if (*p == '*')
        {
          s.precision = va_arg(args, int);
          if (s.precision < 0)
            s.precision = -1;
          ++p;
        }
      else
        for (; *p >= '0' && *p <= '9'; ++p)
          s.precision = s.precision * 10 + (*p - '0');
    }

  switch (*p)
    {
    case 'h':
      s.length = p[1] == 'h' ? Length::Char : Length::Short;
      p += p[1] == 'h' ? 2 : 1;
      break;
    case 'l':
      s.length = p[1] == 'l' ? Length::Long_long : Length::Long;
      p += p[1] == 'l' ? 2 : 1;
      break;
    case 'z': s.length = Length::Size; ++p; break;
    case 't': s.length = Length::Ptrdiff; ++p; break;
    case 'j': s.length = Length::Intmax; ++p; break;
    default: break;
    }
  return p;
}

// Fetches a signed argument of the directive's length.
int64_t signed_arg(Length l, va_list &args)
{
  switch (l)
    {
    case Length::Char: return static_cast<signed char>(va_arg(args, int));
    case Length::Short: return static_cast<short>(va_arg(args, int));
    case Length::Long: return va_arg(args, long);
    case Length::Long_long: return va_arg(args, long long);
    case Length::Size: return va_arg(args, ptrdiff_t);
    case Length::Ptrdiff: return va_arg(args, ptrdiff_t);
    case Length::Intmax: return va_arg(args, intmax_t);
    case Length::Int: break;
    }
  return va_arg(args, int);
}

// Fetches an unsigned argument of the directive's length.
uint64_t unsigned_arg(Length l, va_list &args)
{
  switch (l)
    {
    case Length::Char: return static_cast<unsigned char>(va_arg(args, unsigned));
    case Length::Short: return static_cast<unsigned short>(va_arg(args, unsigned));
    case Length::Long: return va_arg(args, unsigned long);
    case Length::Long_long: return va_arg(args, unsigned long long);
    case Length::Size: return va_arg(args, size_t);
    case Length::Ptrdiff: return static_cast<size_t>(va_arg(args, ptrdiff_t));
    case Length::Intmax: return va_arg(args, uintmax_t);
    case Length::Int: break;
    }
  return va_arg(args, unsigned);
}

// Writes the digits of v in base into the end of buf; returns the first digit.
// Values that fit a word are converted with word arithmetic, which is much
// cheaper than the 64-bit division helper on a 32-bit CPU.
char *digits(uint64_t v, unsigned base, bool upper, char *end)
{
  char const *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char *p = end;
  for (; v > UINT32_MAX; v /= base)
    *--p = set[v % base];
  for (uint32_t w = static_cast<uint32_t>(v); w; w /= base)
    *--p = set[w % base];
  return p;
}

// Prints a number: sign or prefix, precision zeros, width padding.
void put_number(Writer &w, Directive const &s, uint64_t magnitude, bool negative,
                unsigned base, bool upper, char const *prefix)
{
  char buf[24];
  char *end = buf + sizeof(buf);
  char *first = digits(magnitude, base, upper, end);
  int ndigits = static_cast<int>(end - first);

  // A zero with precision 0 prints no digit; otherwise at least one.
  if (ndigits == 0 && s.precision != 0)
    {
      *--first = '0';
      ndigits = 1;
    }

  char sign[3] = {};
  size_t sign_len = 0;
  if (negative)
    sign[sign_len++] = '-';
  else if (s.plus)
    sign[sign_len++] = '+';
  else if (s.space)
    sign[sign_len++] = ' ';
  for (; prefix && *prefix; ++prefix)
    sign[sign_len++] = *prefix;

  int zeros = s.precision > ndigits ? s.precision - ndigits : 0;
  int body = static_cast<int>(sign_len) + zeros + ndigits;
  int pad = s.width > body ? s.width - body : 0;

  // The zero flag is ignored when a precision is given or when left-aligned.
  if (s.zero && !s.left && s.precision < 0)
    {
      zeros += pad;
      pad = 0;
    }

  if (!s.left)
    w.repeat(' ', pad);
  w.put(sign, sign_len);
  w.repeat('0', zeros);
  w.put(first, ndigits);
  if (s.left)
    w.repeat(' ', pad);
}

// Prints text of len bytes padded to the directive's width.
void put_padded(Writer &w, Directive const &s, char const *text, size_t len)
{
  int pad = s.width > static_cast<int>(len) ? s.width - static_cast<int>(len) : 0;
  if (!s.left)
    w.repeat(' ', pad);
  w.put(text, len);
  if (s.left)
    w.repeat(' ', pad);
}

// Prints one conversion whose directive has been read; conv is its letter.
void convert(Writer &w, Directive &s, char conv, va_list &args)
{
  switch (conv)
    {
    case 'd':
    case 'i':
      {
        int64_t v = signed_arg(s.length, args);
        uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : v;
        put_number(w, s, magnitude, v < 0, 10, false, nullptr);
        return;
      }
    case 'u':
      put_number(w, s, unsigned_arg(s.length, args), false, 10, false, nullptr);
      return;
    case 'x':
    case 'X':
      {
        uint64_t v = unsigned_arg(s.length, args);
        char const *prefix = s.alt && v ? (conv == 'x' ? "0x" : "0X") : nullptr;
        put_number(w, s, v, false, 16, conv == 'X', prefix);
        return;
      }
    case 'o':
      {
        uint64_t v = unsigned_arg(s.length, args);
        put_number(w, s, v, false, 8, false, s.alt && v ? "0" : nullptr);
        return;
      }
    case 'p':
      {
        // Same text as the host's C library, so host tests see what the kernel prints.
        uintptr_t v = reinterpret_cast<uintptr_t>(va_arg(args, void *));
        if (!v)
          {
            put_padded(w, s, "(nil)", 5);
            return;
          }
        s.plus = s.space = false;
        put_number(w, s, v, false, 16, false, "0x");
        return;
      }
    case 'c':
      {
        char c = static_cast<char>(va_arg(args, int));
        put_padded(w, s, &c, 1);
        return;
      }
    case 's':
      {
        char const *text = va_arg(args, char const *);
        if (!text)
          text = "(null)";
        size_t len = s.precision < 0 ? strlen(text) : strnlen(text, s.precision);
        put_padded(w, s, text, len);
        return;
      }
    default:
      // Unknown conversion (or '%'): print it as it stands.
      w.put(&conv, 1);
      return;
    }
}

}

int vformat(Sink sink, void *ctx, char const *fmt, va_list args)
{
  Writer w(sink, ctx);
  va_list ap;
  va_copy(ap, args);

  while (*fmt)
    {
      if (*fmt != '%')
        {
          char const *run = fmt;
          while (*fmt && *fmt != '%')
            ++fmt;
          w.put(run, fmt - run);
          continue;
        }

      Directive s;
      fmt = parse_directive(fmt + 1, s, ap);
      if (!*fmt)
        break;
      convert(w, s, *fmt++, ap);
    }

  va_end(ap);
  return w.finish();
}

}
