#pragma once
// The typed arguments of a factory request: after the protocol word, a
// header word (payload bytes in bits 16-31, type in bits 0-6) and its
// payload padded to whole words, until a header of 0.

#include <cstddef>

#include "q7/ipc.h"
#include "text.h"

namespace Kiv {

struct Typed_arg
{
  enum Type : unsigned { None = 0, Number = 1, String = 2 };

  Type type = None;
  q7_umword_t number = 0;
  Text string;           // inside the words parsed, without its NUL
  unsigned raw_type = 0;
};

struct Typed_args
{
  enum : unsigned { Max = 16 };

  Typed_arg arg[Max];
  unsigned count = 0;

  bool has(unsigned i) const { return i < count; }
  bool is_number(unsigned i) const { return has(i) && arg[i].type == Typed_arg::Number; }
  bool is_string(unsigned i) const { return has(i) && arg[i].type == Typed_arg::String; }
};

// Parses words [first, n); 0, or -1001 when an argument runs past them.
// Arguments beyond Max are counted but not kept.
long parse_typed_args(q7_umword_t const *words, unsigned n, unsigned first, Typed_args *out);

}
