// Throwing errors by code and printing them.

#include "q7/runtime_error.h"

#include <cstring>

#include "q7/out_stream.h"

namespace Q7 {

Runtime_error::Runtime_error(long code, char const *extra) noexcept : _code(code), _extra()
{
  if (extra)
    strncpy(_extra, extra, Extra_max);
}

void throw_error_code(long code, char const *extra)
{
  switch (code)
    {
    case -34: throw Bounds_error(extra);
    case -17: throw Element_already_exists(extra);
    case -12: throw Out_of_memory(extra);
    case -2: throw Element_not_found(extra);
    default: throw Runtime_error(code, extra);
    }
}

void throw_out_of_memory()
{
  throw Out_of_memory();
}

void print_exception(Out_stream *s, Runtime_error const &e)
{
  if (!s)
    return;
  s->put_string("Exception: ");
  s->put_string(e.str());
  s->put_string(": ");
  s->put_string(e.extra_str());
  s->put_string(": ");
  s->put_string("backtrace ...\n");
}

}
