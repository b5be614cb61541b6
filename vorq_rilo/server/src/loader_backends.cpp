#include "loader_backends.h"

#include "q7/libc_backends.h"
#include "q7/re/parent.h"
#include "q7/sleep.h"

namespace Rilo {

namespace {

enum : unsigned long { Page = 4096 };
enum : long { Enomem = 12, Einval = 22 };

Loader_heap *libc_heap;
q7_umword_t parent_cap = Q7_CAP_NONE;

unsigned long current_break()
{
  return libc_heap ? libc_heap->more_core(0) : 0;
}

}

void set_libc_heap(Loader_heap *heap, q7_umword_t parent)
{
  libc_heap = heap;
  parent_cap = parent;
}

}

using namespace Rilo;

extern "C" unsigned long q7_libc_heap_brk(unsigned long end)
{
  unsigned long const now = current_break();
  if (!end || !now || end == now)
    return now;
  long const move = end > now ? long(end - now) : -long(now - end);
  if (libc_heap->more_core(move) == Loader_heap::Failed)
    return now;
  return current_break();
}

// The heap never shrinks from the middle: a mapping is whole pages at the
// break, and only the topmost one goes back.
extern "C" long q7_libc_heap_map(unsigned long length)
{
  unsigned long const now = current_break();
  if (!now || !length || length % Page)
    return -Einval;
  unsigned long const pad = (Page - now % Page) % Page;
  if (libc_heap->more_core(long(pad + length)) == Loader_heap::Failed)
    return -Enomem;
  auto *const p = reinterpret_cast<unsigned char *>(now + pad);
  // Pages below the highest break ever taken may hold old bytes.
  for (unsigned long i = 0; i < length; ++i)
    p[i] = 0;
  return long(now + pad);
}

extern "C" long q7_libc_heap_unmap(unsigned long address, unsigned long length)
{
  if (address % Page || !length)
    return -Einval;
  if (address + length == current_break())
    libc_heap->more_core(-long(length));
  return 0;
}

extern "C" void q7_libc_exit(int status)
{
  Vorq::signal_parent_exit(Q7::Cap(parent_cap), status);
  q7_block_forever();
}
