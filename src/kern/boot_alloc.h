#pragma once
// Memory for objects the kernel creates once at boot and never frees (the
// interrupt controller's tables): zeroed pieces of whole Kmem_alloc blocks.
// Used by the boot CPU only, so it takes no lock.

#include "types/types.h"

class Boot_alloc final
{
public:
  // bytes of zeroed memory (8-byte aligned), or null when no block can be had.
  void *alloc(Mword bytes);

  // Boot-time objects are never freed: only warns and keeps the memory.
  void free(void *object);

  // The kernel's boot-time allocator.
  static Boot_alloc *boot();

private:
  // A free piece; the header lies in its first 8 bytes.
  struct Piece
  {
    Piece *next;
    Mword size;  // bytes, header included
  };

  enum : Mword
  {
    First_block = 1024,
    Piece_align = 8,
    Min_piece = sizeof(Piece),
  };

  Piece **best_fit(Mword bytes);

  Piece *_free = nullptr;
};
