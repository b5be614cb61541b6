#pragma once
// The debugger's own heap: the kernel has none for variable sizes, and the
// compiled filter expressions need one. One 64-KiB block is cut into 16
// pages; a block of at most 2 KiB (header included) comes from the free list
// of its power-of-two size, fed one page at a time, a larger one is a run of
// whole pages. Every block starts with an 8-byte header {free-list link,
// block size}. Used only while the system is stopped, so it takes no lock.

#include "types/types.h"

class Kmon_heap final
{
public:
  enum : Mword
  {
    Page_size = 4096,
    Pages = 16,
    Size = Pages * Page_size,
    Header = 8,
    Min_block = 16,
    Max_small = 2048,
    Classes = 8,  // 16, 32, ..., 2048
  };

  // The heap over mem: Size bytes, page aligned.
  void init(void *mem);

  // A zeroed block of size bytes, null when none is left or size is 0 or
  // too large.
  void *alloc(Mword size);
  // Takes back a block of this heap; null and foreign pointers are ignored.
  void free(void *block);
  // The block resized to size bytes (contents kept up to the smaller size):
  // in place where the block size stays or its page run can shrink or grow
  // into free pages behind it, else moved. Null when there is no room, and
  // the old block stays valid; size 0 frees the block.
  void *realloc(void *block, Mword size);

  // The free pages as a mask, bit i for page i.
  Mword free_pages() const { return _free_mask; }
  // The bytes of the blocks handed out, headers included.
  Mword used() const { return _used; }

private:
  struct Block
  {
    Block *next;
    Mword size;
  };
  static_assert(sizeof(Block) == Header, "the header is two words");

  static Mword block_size(Mword size);
  static unsigned size_class(Mword block_size);
  static Mword run_mask(unsigned first, unsigned count);

  Block *header_of(void *p) const;
  char *page(unsigned i) const { return _base + i * Page_size; }
  unsigned page_index(void const *p) const { return unsigned((static_cast<char const *>(p) - _base) / Page_size); }
  // The lowest run of count free pages, or -1.
  int find_run(unsigned count) const;
  Block *take_small(unsigned cls);
  Block *take_run(unsigned count);
  void *realloc_run(Block *b, Mword new_block);

  char *_base = nullptr;
  Mword _free_mask = 0;
  Mword _used = 0;
  Block *_free_lists[Classes] = {};
};

// The debugger's heap, set up by kmon_heap_init at the debugger's start.
Kmon_heap &kmon_heap();
// Takes the heap's memory from the kernel allocator; stops the kernel when
// there is none.
void kmon_heap_init();

void *simple_malloc(Mword size);
void simple_free(void *block);
void *simple_realloc(void *block, Mword size);
