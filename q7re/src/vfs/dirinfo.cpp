// Directory records, and the ".dirinfo" listing of a name space as
// records.

#include "q7/re/vfs/dirs.h"

#include <string.h>

namespace Vorq::Vfs {

namespace {

enum : unsigned long
{
  Name_max = 255,
  Header = 19,
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_line_break(char c) { return c == '\r' || c == '\n'; }

}

unsigned long put_dirent(char *buf, unsigned long size, char const *name, unsigned long length,
                         uint8_t type)
{
  if (length > Name_max)
    length = Name_max;
  unsigned long const reclen = (length + Header + 4) & ~3ul;
  if (reclen > size)
    return 0;
  Dirent64 *d = reinterpret_cast<Dirent64 *>(buf);
  d->ino_lo = 1;
  d->ino_hi = 0;
  d->off_lo = 0;
  d->off_hi = 0;
  d->reclen = uint16_t(reclen);
  d->type = type;
  memcpy(d->name, name, length);
  d->name[length] = 0;
  return reclen;
}

// The length is checked against what is left while its digits are read:
// a lying one can neither wrap the arithmetic nor reach past the listing.
long list_dirinfo(char const *text, char const *end, unsigned long *position, char *buf,
                  unsigned long size)
{
  char const *p = text + *position;
  char const *resume = p;
  unsigned long written = 0;
  bool full = false;
  while (p < end)
    {
      uint64_t length = 0;
      char const *q = p;
      while (q < end && is_digit(*q) && length <= uint64_t(end - q))
        length = length * 10 + uint64_t(*q++ - '0');
      if (q == p || q >= end || !length || *q != ':')
        break;
      ++q;
      if (length >= uint64_t(end - q))
        break;
      unsigned long const n = put_dirent(buf + written, size - written, q, length, Dt_unknown);
      if (!n)
        {
          full = true;
          break;
        }
      written += n;
      q += length;
      while (q < end && is_line_break(*q))
        ++q;
      p = resume = q;
    }
  if (full && !written)
    return -Einval;
  *position = written ? static_cast<unsigned long>(resume - text) : 0;
  return long(written);
}

}
