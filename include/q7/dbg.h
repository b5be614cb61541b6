#pragma once
// Diagnostics of the runtime and the servers, prefixed with the printing
// component's name and filtered by one process-wide debug level.

namespace Vorq {

class Dbg
{
public:
  // The process debug level; a record is on when its mask meets it.
  static unsigned level;

  bool is_on() const { return mask & level; }

  // "component[sub]: " or "component: " when on; nothing without a component.
  void print_header() const;
  // The header, then the text; the text is printed whether or not the
  // record is on: callers test is_on() first.
  void printf(char const *fmt, ...) const __attribute__((format(printf, 2, 3)));
  // The text alone.
  void print_raw(char const *fmt, ...) const __attribute__((format(printf, 2, 3)));

  unsigned mask;
  char const *component;
  char const *subcomponent;
};

// Errors on the standard error stream, "component: LEVEL: " first.
class Error_printer
{
public:
  enum Level : unsigned { Error = 0, Fatal = 1 };

  void printf(char const *fmt, ...) const __attribute__((format(printf, 2, 3)));
  void print_raw(char const *fmt, ...) const __attribute__((format(printf, 2, 3)));

  Level level;
  char const *component;
};

// The configuration answers behind the standard library's sysconf.
long sysconf_value(int name);

}
