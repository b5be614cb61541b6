// The page-by-page copy behind the debugger's memory access: each 4-KiB
// page of a range may lie anywhere physically, so each is translated on
// its own.

#include "kmon/kmon_mem.h"

namespace {

enum : Address { Page_size = 0x1000 };

}

int dbg_copy_pages(Task *space, Address a, void *buf, Mword len, bool write, Kmon_access_fn access,
                   Kmon_move_fn move)
{
  if (len && a + (len - 1) < a)
    return -1;
  char *b = static_cast<char *>(buf);
  while (len)
    {
      Mword const in_page = Page_size - (a & (Page_size - 1));
      Mword const part = len < in_page ? len : in_page;
      void *const p = access(space, a, write, part);
      if (!p || move(p, b, part, write))
        return -1;
      a += part;
      b += part;
      len -= part;
    }
  return 0;
}
