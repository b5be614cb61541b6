/*
 * Serves the programs' logs and merges their text in one shared buffer. dispatch checks a request,
 * copies its text out of the UTCB and calls write, which cuts it at newlines; begin_piece puts
 * colour and tag in front, and Log_lines passes each finished line to its sink. The logs share
 * last_writer, the log whose line is still open, so that another log ends that line before it
 * starts its own. A line that outgrows the buffer leaves in pieces.
 */
#include "log.h"
#include "error_codes.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <typeinfo>
#include <unistd.h>

#include "kernel_ops.h"
#include "q7/protocols.h"
#include "q7/runtime_error.h"

namespace Q7 {
// The console protocol's name, for the meta protocol.
struct Vcon
{};
}

namespace Kiv {

namespace {

enum : unsigned
{
  Bright = 0x8,
  Colour_bits = 0x7,
  Op_write = 0,
};

enum : long
{
  Proto_icu = -1,
};

enum Icu_op : q7_umword_t
{
  Icu_bind = 0,
  Icu_unbind = 1,
  Icu_info = 2,
  Icu_msi_info = 3,
  Icu_unmask = 4,
  Icu_mask = 5,
  Icu_set_mode = 6,
};

Q7::Type_info const log_type = { &typeid(Q7::Vcon), nullptr, 0, Log::Protocol };

void stdout_sink(char const *text, std::size_t len)
{
  // A write may take only part of the text, so the loop goes on behind it; an error or a zero
  // result drops the rest.
  while (len)
    {
      ssize_t const n = ::write(1, text, len);
      if (n <= 0)
        return;
      text += n;
      len -= std::size_t(n);
    }
}

}

Log_lines::Log_lines() : sink(stdout_sink) {}

Log_lines &Log_lines::instance()
{
  static Log_lines l;
  return l;
}

void Log_lines::write_out()
{
  sink(_buf, _fill);
  _fill = 0;
}

void Log_lines::flush_lines()
{
  while (void *nl = _fill ? std::memchr(_buf, '\n', _fill) : nullptr)
    {
      std::size_t const line = std::size_t(static_cast<char *>(nl) - _buf) + 1;
      sink(_buf, line);
      std::memmove(_buf, _buf + line, _fill - line);
      _fill -= line;
    }
}

void Log_lines::printf(char const *fmt, ...)
{
  // The format's length plus a reserve only estimates the room needed, so vsnprintf stays bounded
  // and its result is clamped below.
  if (_fill + std::strlen(fmt) + Format_reserve > Size - 1)
    write_out();
  va_list a;
  va_start(a, fmt);
  int const n = std::vsnprintf(_buf + _fill, Size - _fill, fmt, a);
  va_end(a);
  // vsnprintf returns the length the whole text would have had. With 900 bytes filled there is
  // room for 124, so a result of 200 adds just 123: the last byte is the terminating zero, which
  // is not counted.
  if (n > 0)
    _fill += std::size_t(n) < Size - _fill ? std::size_t(n) : Size - _fill - 1;
  flush_lines();
}

void Log_lines::raw(char const *text, std::size_t len)
{
  while (len)
    {
      // Emptying the buffer first means each pass can copy something. From an empty buffer, 2500
      // bytes without a newline go in as 1024, 1024 and 452.
      if (_fill + len > Size)
        write_out();
      std::size_t const n = len < Size - _fill ? len : Size - _fill;
      std::memcpy(_buf + _fill, text, n);
      _fill += n;
      text += n;
      len -= n;
      flush_lines();
    }
}

Log::Log(Object_pool *pool, Text tag, unsigned char colour, Server_object *behind)
: Server_object(pool, behind), _tag(_tag_text),
  _tag_len(unsigned(tag.len < Max_tag ? tag.len : Max_tag)), _colour(colour)
{
  // The tag is copied, so the caller's text need not outlive the log. It gets no terminating zero
  // and must be printed with its length.
  if (_tag_len)
    std::memcpy(_tag_text, tag.p, _tag_len);
}

Log::~Log()
{
  // A later log at this address must not continue this one's line.
  Log_lines &out = Log_lines::instance();
  if (out.last_writer == this)
    {
      out.last_writer = nullptr;
      out.printf(_colour ? "\e[0m\n" : "\n");
    }
}

Q7::Type_info::Demand_t Log::buffer_demand() const
{
  Q7::Type_info::Demand_t d;
  d.caps = 1;
  return d;
}

unsigned char Log::colour_of(Text name)
{
  static char const plain[] = "rgybmcw";
  static char const bright[] = "RGYBMCW";
  char const c = name.empty() ? 0 : name.p[0];
  // strchr also finds a string's terminating zero, so a zero must be sorted out before the
  // searches. Of the letters, 'g' at index 1 gives 2, and 'G' gives 2 | 8 = 10.
  if (!c)
    return 0;
  if (c == 'N')
    return Bright;
  if (char const *at = std::strchr(plain, c))
    return static_cast<unsigned char>(at - plain + 1);
  if (char const *at = std::strchr(bright, c))
    return static_cast<unsigned char>((at - bright + 1) | Bright);
  return 0;
}

void Log::begin_piece(Log_lines &out)
{
  // The colour is sent even when this log continues its own line, because write resets it after
  // each unfinished piece. Colour 10 comes out as "01;32".
  if (_colour)
    out.printf("\e[%s3%dm", _colour & Bright ? "01;" : "", _colour & Colour_bits);
  else
    out.printf("\e[0m");
  if (out.last_writer == this)
    return;
  if (out.last_writer)
    out.printf("\n");
  unsigned const shown = _tag_len < Shown_tag ? _tag_len : Shown_tag;
  out.printf("%-8.*s", int(shown), _tag);
  // _open is still set here if another log broke into this one's line, so ": " marks a
  // continuation and "| " a fresh line.
  out.printf(_open ? ": " : "| ");
}

void Log::write(char const *text, std::size_t len)
{
  Log_lines &out = Log_lines::instance();
  std::size_t i = 0;
  while (i < len && text[i])
    {
      begin_piece(out);
      std::size_t j = i;
      while (j < len && text[j] && text[j] != '\n')
        ++j;
      out.raw(text + i, j - i);
      if (j < len && text[j] == '\n')
        {
          out.printf(_colour ? "\e[0m\n" : "\n");
          _open = false;
          out.last_writer = nullptr;
          i = j + 1;
        }
      else
        {
          _open = true;
          out.last_writer = this;
          i = j;
        }
    }
  if (_open && _colour)
    out.printf("\e[0m");
}

q7_msgtag_t Log::icu_request(q7_msgtag_t tag, q7_utcb *u)
{
  unsigned const words = q7_msgtag_words(tag);
  if (!words)
    return answer(Q7::Err_msg_too_short);
  bool enough = true;
  switch (u->mr[0])
    {
    case Icu_unmask:
    case Icu_mask:
      return answer(Q7::Err_no_reply);
    case Icu_bind:
    case Icu_unbind:
      enough = words >= 2 && q7_msgtag_items(tag) >= 1;
      break;
    case Icu_info:
    case Icu_msi_info:
      enough = words >= 4;
      break;
    case Icu_set_mode:
      enough = words >= 3;
      break;
    default:
      break;
    }
  // No interrupt operation is offered: a request of sufficient length is answered as unknown, a
  // shorter one as too short.
  return answer(enough ? long(Err_unknown_op) : long(Q7::Err_msg_too_short));
}

q7_msgtag_t Log::dispatch(q7_msgtag_t tag, q7_umword_t, q7_utcb *u)
{
  switch (q7_msgtag_label(tag))
    {
    case Q7_PROTO_META:
      return Q7::handle_meta_request(log_type, tag, u);
    case Proto_icu:
      return icu_request(tag, u);
    case Protocol:
      break;
    default:
      return answer(Err_unknown_proto);
    }
  unsigned const words = q7_msgtag_words(tag);
  if (words && u->mr[0] != Op_write)
    return answer(Err_unknown_op);
  if (words < 2 || overlong(tag))
    return answer(Err_invalid);
  std::size_t const room = (words - 2) * sizeof(q7_umword_t);
  // The client's length is cut to the words it really sent: with 8-byte words, a four-word message
  // claiming 100 bytes yields 16. The first two words are the operation and the length.
  std::size_t const len = u->mr[1] < room ? u->mr[1] : room;
  char text[Q7_UTCB_MR_COUNT * sizeof(q7_umword_t)];
  std::memcpy(text, &u->mr[2], len);
  write(text, len);
  return answer(Q7::Err_no_reply);
}

}
