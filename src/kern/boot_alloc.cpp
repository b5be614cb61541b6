#include "kern/boot_alloc.h"

#include <stdio.h>
#include <string.h>

#include "kern/kmem_alloc.h"
#include "kern/panic.h"

Boot_alloc *Boot_alloc::boot()
{
  static Boot_alloc instance;
  return &instance;
}

// The link to the smallest piece that holds bytes (the first one among
// equals), or null.
Boot_alloc::Piece **Boot_alloc::best_fit(Mword bytes)
{
  Piece **best = nullptr;
  for (Piece **p = &_free; *p; p = &(*p)->next)
    if ((*p)->size >= bytes && (!best || (*p)->size < (*best)->size))
      best = p;
  return best;
}

void *Boot_alloc::alloc(Mword bytes)
{
  // The rest of a piece must not overlap the part handed out.
  if (bytes < Min_piece)
    bytes = Min_piece;
  if (bytes > Buddy_alloc::Max_size)
    return nullptr;

  Piece **link = best_fit(bytes);
  if (!link)
    {
      Mword block = First_block;
      while (block < bytes)
        block *= 2;
      Piece *const p = static_cast<Piece *>(Kmem_alloc::allocator()->alloc(block));
      if (!p)
        return nullptr;
      *p = Piece{_free, block};
      _free = p;
      link = &_free;
    }

  // The rest stays in the chosen piece's place when it can hold a header.
  Piece *const chosen = *link;
  Address const rest = (reinterpret_cast<Address>(chosen) + bytes + Piece_align - 1)
                       & ~Address(Piece_align - 1);
  Mword const rest_size = reinterpret_cast<Address>(chosen) + chosen->size - rest;
  if (reinterpret_cast<Address>(chosen) + chosen->size > rest && rest_size > Min_piece)
    {
      Piece *const r = reinterpret_cast<Piece *>(rest);
      *r = Piece{chosen->next, rest_size};
      *link = r;
    }
  else
    *link = chosen->next;

  memset(chosen, 0, bytes);
  return chosen;
}

void Boot_alloc::free(void *object)
{
  printf(KERNEL_WARNING_PREFIX "Boot_alloc: trying to delete boot-time allocated object @ %p\n",
         object);
}
