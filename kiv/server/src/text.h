#pragma once
// A piece of text by pointer and length, not necessarily NUL-terminated.

#include <cstddef>
#include <cstring>

namespace Kiv {

struct Text
{
  char const *p = nullptr;
  std::size_t len = 0;

  bool empty() const { return len == 0; }
  bool starts_with(char const *s) const
  {
    std::size_t const n = std::strlen(s);
    return n <= len && std::memcmp(p, s, n) == 0;
  }
  bool equals(char const *s) const { return std::strlen(s) == len && starts_with(s); }
  Text from(std::size_t i) const { return i < len ? Text{ p + i, len - i } : Text{ p + len, 0 }; }
  // The text up to its first NUL.
  Text to_nul() const
  {
    void const *z = len ? std::memchr(p, 0, len) : nullptr;
    return z ? Text{ p, std::size_t(static_cast<char const *>(z) - p) } : *this;
  }
};

}
