#include "kip_view.h"

#include <cstring>

namespace Kiv {

namespace {

enum : unsigned { Version_strings_byte = 8 };   // in units of 16 bytes

}

}

bool q7_kip_feature(Kiv::Kip_view const &kip, char const *name)
{
  unsigned char const *const base = kip.base();
  char const *p = reinterpret_cast<char const *>(base) + 16 * unsigned(base[Kiv::Version_strings_byte]);
  char const *const end = reinterpret_cast<char const *>(base) + Kiv::Kip_view::Size;
  // The banner first, then the features up to an empty string.
  bool banner = true;
  while (p < end)
    {
      std::size_t const n = strnlen(p, std::size_t(end - p));
      if (n == std::size_t(end - p) || (!banner && n == 0))
        return false;
      if (!banner && std::strcmp(p, name) == 0)
        return true;
      banner = false;
      p += n + 1;
    }
  return false;
}
