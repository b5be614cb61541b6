#pragma once
// Named, coloured logs for programs. The text of all logs is merged into
// whole lines, each led by its log's tag, and leaves the root task through
// its standard output, one line per write.

#include <cstddef>

#include "malloc.h"
#include "server_object.h"
#include "text.h"

namespace Kiv {

class Log;

// The one buffer all logs write into, and the log whose line is open in it.
class Log_lines
{
public:
  enum : std::size_t { Size = 1024, Format_reserve = 50 };

  using Sink = void (*)(char const *text, std::size_t len);

  static Log_lines &instance();

  void printf(char const *fmt, ...) __attribute__((format(printf, 2, 3)));
  void raw(char const *text, std::size_t len);

  Log *last_writer = nullptr;
  Sink sink;

private:
  Log_lines();
  void flush_lines();
  void write_out();

  char _buf[Size];
  std::size_t _fill = 0;
};

class Log : public Server_object, public Q_object
{
public:
  enum : long { Protocol = -13 };
  enum : unsigned { Max_tag = 32, Shown_tag = 8, Default_colour = 7 };

  Log(Object_pool *pool, Text tag, unsigned char colour, Server_object *behind = nullptr);
  ~Log() override;

  q7_msgtag_t dispatch(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u) override;
  Q7::Type_info::Demand_t buffer_demand() const override;

  // Appends text up to its first NUL, tag first on every new line.
  void write(char const *text, std::size_t len);

  // The colour byte of a colour name's first letter; 0 for plain.
  static unsigned char colour_of(Text name);

private:
  q7_msgtag_t icu_request(q7_msgtag_t tag, q7_utcb *u);
  void begin_piece(Log_lines &out);

  char const *_tag;
  unsigned _tag_len;
  unsigned char _colour;
  bool _open = false;
  char _tag_text[Max_tag];
};

}
