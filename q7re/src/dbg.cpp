// Debug and error printing through the standard library's streams.

#include "q7/dbg.h"

#include <cstdarg>
#include <cstdio>

namespace Vorq {

// Prints text with a component prefix through stdio: Dbg writes to standard output, Error_printer
// to standard error. Each printf puts its header out first and then the formatted text, while
// print_raw leaves the header out so that a line can be continued.
unsigned Dbg::level = 1;

void Dbg::print_header() const
{
  if (!component || !is_on())
    return;
  if (subcomponent)
    ::printf("%s[%s]: ", component, subcomponent);
  else
    ::printf("%s: ", component);
}

void Dbg::printf(char const *fmt, ...) const
{
  print_header();
  va_list args;
  va_start(args, fmt);
  vprintf(fmt, args);
  va_end(args);
}

void Dbg::print_raw(char const *fmt, ...) const
{
  va_list args;
  va_start(args, fmt);
  vprintf(fmt, args);
  va_end(args);
}

namespace {

// Indexed directly by the printer's level, 0 for ERROR and 1 for FATAL, so a further level needs
// its text here.
char const *const level_texts[] = { "ERROR: ", "FATAL: " };

}

void Error_printer::printf(char const *fmt, ...) const
{
  fprintf(stderr, "%s: %s", component, level_texts[level]);
  va_list args;
  va_start(args, fmt);
  vfprintf(stderr, fmt, args);
  va_end(args);
}

void Error_printer::print_raw(char const *fmt, ...) const
{
  va_list args;
  va_start(args, fmt);
  vfprintf(stderr, fmt, args);
  va_end(args);
}

}
