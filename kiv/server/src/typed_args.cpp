/*
 * Walks header-and-payload pairs in one pass; the strings it stores point into the caller's words
 * and last only as long as those do.
 */
#include "typed_args.h"

namespace Kiv {

namespace {

enum : q7_umword_t
{
  Size_shift = 16,
  Type_mask = 0x7f,         // a number may carry bit 7 beside it
  End_mask = ~q7_umword_t(0x8000),
  Word = sizeof(q7_umword_t),
};

}

long parse_typed_args(q7_umword_t const *words, unsigned n, unsigned first, Typed_args *out)
{
  *out = Typed_args{};
  unsigned i = first;
  while (i < n)
    {
      q7_umword_t const h = words[i++];
      // A header of 0x8000 ends the list as 0 does.
      if (!(h & End_mask))
        break;
      q7_umword_t const bytes = h >> Size_shift;
      // Rounds up: with 4-byte words, 6 payload bytes take (6 + 3) / 4 = 2 words.
      q7_umword_t const payload_words = (bytes + Word - 1) / Word;
      if (payload_words > n - i)
        return Q7::Err_msg_too_short;
      Typed_arg a;
      a.raw_type = unsigned(h & Type_mask);
      auto const *p = reinterpret_cast<char const *>(&words[i]);
      // A number shorter than a word keeps type None but still takes its index.
      if (a.raw_type == Typed_arg::Number && bytes >= Word)
        {
          a.type = Typed_arg::Number;
          a.number = words[i];
        }
      else if (a.raw_type == Typed_arg::String)
        {
          a.type = Typed_arg::String;
          a.string = Text{ p, bytes ? bytes - 1 : 0 }.to_nul();
        }
      if (out->count < Typed_args::Max)
        out->arg[out->count] = a;
      ++out->count;
      i += payload_words;
    }
  return 0;
}

}
