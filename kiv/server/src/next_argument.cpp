// The argument splitter of program start.

#include "next_argument.h"

#include <cctype>

namespace Kiv {

namespace {

bool is_space(char c)
{
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// What follows position i of s, empty at the end or at a NUL.
Text rest_from(Text s, std::size_t i)
{
  Text const r = s.from(i);
  return r.empty() || r.p[0] == 0 ? Text{ r.p, 0 } : r;
}

}

Argument_split next_argument(Text s)
{
  std::size_t i = 0;
  while (i < s.len && s.p[i] && is_space(s.p[i]))
    ++i;
  if (i == s.len || !s.p[i])
    return Argument_split{};
  char const q = s.p[i];
  if (q == '\'' || q == '"')
    {
      std::size_t e = i + 1;
      while (e < s.len && s.p[e] && s.p[e] != q)
        ++e;
      if (e == s.len || s.p[e] != q)
        return Argument_split{};
      return Argument_split{ Text{ s.p + i + 1, e - i - 1 }, rest_from(s, e + 1) };
    }
  std::size_t e = i;
  while (e < s.len && s.p[e] && !is_space(s.p[e]))
    ++e;
  return Argument_split{ Text{ s.p + i, e - i }, e < s.len && s.p[e] ? rest_from(s, e + 1) : Text{} };
}

}
