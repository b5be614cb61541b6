// Throwing errors by code.

#include "q7/runtime_error.h"

#include <cstring>

namespace Q7 {

// Turns error codes into exceptions: four codes get a type of their own, the others a plain
// Runtime_error holding the code. A null extra leaves the stored text empty.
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

}
