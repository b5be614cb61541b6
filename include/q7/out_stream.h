#pragma once
// A small output stream for servers: strings and 64-bit numbers in decimal
// or hexadecimal, over a stdio stream or straight to the kernel log.

#include <stdio.h>

#include "q7/ipc.h"

namespace Q7 {

// A number-base manipulator: one word holding the base.
struct Manip
{
  int base;
};

class Out_stream
{
public:
  virtual ~Out_stream() = default;
  virtual void write(char const *text, unsigned long len) = 0;

  // A null text is written as "(NULL)".
  void put_string(char const *text);
  void put_signed(long long v);
  void put_unsigned(unsigned long long v);
  // v in base (2 to 16; nothing is written for another base), right-aligned
  // in width characters (at most 30) filled with fill; a longer number is
  // written in full.
  void put_padded(unsigned long long v, unsigned base, unsigned width, char fill);
  // Base 10 for the decimal manipulator, 16 for the hexadecimal one,
  // unchanged for any other word.
  void set_base(Manip m);

  unsigned base() const { return _base; }
  void base(unsigned b) { _base = b; }

  // Builds the stdio streams once: normal output and errors. Every
  // translation unit that includes this header calls it before it runs.
  static void init_streams();
  // Points both references at the one log stream, in place of the stdio
  // streams: for the root pager, which has no standard library streams.
  static void init_log_streams();

private:
  void put_digits(unsigned long long v, bool negative);

  unsigned _base = 10;
};

// Writes to a stdio stream until everything is written or nothing moves.
class Stdio_out_stream final : public Out_stream
{
public:
  explicit Stdio_out_stream(FILE *f) : _f(f) {}
  void write(char const *text, unsigned long len) override;

private:
  FILE *_f;
};

// Writes to a log capability, keeping the caller's message registers.
class Log_out_stream final : public Out_stream
{
public:
  explicit Log_out_stream(Cap log) : _log(log) {}
  void write(char const *text, unsigned long len) override;

private:
  Cap _log;
};

extern Manip const dec;
extern Manip const hex;

// The shift-style interface.
inline Out_stream &operator<<(Out_stream &s, char const *text)
{
  s.put_string(text);
  return s;
}

inline Out_stream &operator<<(Out_stream &s, Manip m)
{
  s.set_base(m);
  return s;
}

inline Out_stream &operator<<(Out_stream &s, long long v)
{
  s.put_signed(v);
  return s;
}

inline Out_stream &operator<<(Out_stream &s, unsigned long long v)
{
  s.put_unsigned(v);
  return s;
}

inline Out_stream &operator<<(Out_stream &s, int v) { return s << (long long)v; }
inline Out_stream &operator<<(Out_stream &s, long v) { return s << (long long)v; }
inline Out_stream &operator<<(Out_stream &s, unsigned v) { return s << (unsigned long long)v; }
inline Out_stream &operator<<(Out_stream &s, unsigned long v)
{
  return s << (unsigned long long)v;
}

// Writes nothing: what the two global streams are until init_streams, so
// that output before it, or in a program that never builds them, is dropped
// instead of reaching through a null pointer.
class Null_out_stream final : public Out_stream
{
public:
  void write(char const *, unsigned long) override {}
};

extern Null_out_stream null_stream;

// The two global streams; the null stream until init_streams.
extern Out_stream *out;
extern Out_stream *err;

namespace {

// Each translation unit's static initialiser: the first of the program
// builds the streams, the others find them built.
struct Streams_init
{
  Streams_init() { Out_stream::init_streams(); }
};
Streams_init const streams_init;

}

}
