/*
 * Rounds each request plus its header up to a block size, and that size picks the source: a free
 * list per size class up to Max_small, a run of pages cleared from _free_mask above it. free and
 * realloc make the same choice again from the size in the block's header, so the header must stay
 * intact while the block is in use. _used moves by whole block sizes. init has to run before the
 * first allocation, and the simple_ functions pass their calls to the one shared heap.
 */
#include "kmon/simple_heap.h"

#include <string.h>

namespace {

enum : Mword
{
  Too_large = 0xfffffff8,  // with its header no size from here on fits a word
  All_pages = (1u << Kmon_heap::Pages) - 1,
};

Kmon_heap the_heap;

}

// Until this has run, the page mask is 0 and every alloc returns null. Running it again forgets
// all blocks handed out.
void Kmon_heap::init(void *mem)
{
  _base = static_cast<char *>(mem);
  _free_mask = All_pages;
  _used = 0;
  for (Block *&l : _free_lists)
    l = nullptr;
}

// A request of 100 bytes needs 108 with its header and gets 128; 2040 just fits the 2048 class,
// while 2041 needs 2049 and gets a whole page.
Mword Kmon_heap::block_size(Mword size)
{
  Mword const need = size + Header;
  if (need > Max_small)
    return (need + Page_size - 1) / Page_size * Page_size;
  Mword b = Min_block;
  while (b < need)
    b <<= 1;
  return b;
}

unsigned Kmon_heap::size_class(Mword block_size)
{
  unsigned c = 0;
  for (Mword b = Min_block; b < block_size; b <<= 1)
    ++c;
  return c;
}

Mword Kmon_heap::run_mask(unsigned first, unsigned count)
{
  return ((Mword(1) << count) - 1) << first;
}

int Kmon_heap::find_run(unsigned count) const
{
  for (unsigned first = 0; first + count <= Pages; ++first)
    {
      Mword const m = run_mask(first, count);
      if ((_free_mask & m) == m)
        return int(first);
    }
  return -1;
}

Kmon_heap::Block *Kmon_heap::header_of(void *p) const
{
  char *const c = static_cast<char *>(p);
  if (!_base || c < _base + Header || c >= _base + Size)
    return nullptr;
  return reinterpret_cast<Block *>(c - Header);
}

Kmon_heap::Block *Kmon_heap::take_small(unsigned cls)
{
  Block *b = _free_lists[cls];
  if (!b)
    {
      int const p = find_run(1);
      if (p < 0)
        return nullptr;
      // The page now stays with this class until the next init: free puts small blocks back on
      // their list and does not return the page to the mask.
      _free_mask &= ~run_mask(unsigned(p), 1);
      // Chained in address order: the page's first block is taken first.
      Mword const size = Min_block << cls;
      Block **link = &_free_lists[cls];
      for (Mword off = 0; off < Page_size; off += size)
        {
          Block *const n = reinterpret_cast<Block *>(page(unsigned(p)) + off);
          n->size = size;
          *link = n;
          link = &n->next;
        }
      *link = nullptr;
      b = _free_lists[cls];
    }
  _free_lists[cls] = b->next;
  return b;
}

Kmon_heap::Block *Kmon_heap::take_run(unsigned count)
{
  int const p = find_run(count);
  if (p < 0)
    return nullptr;
  _free_mask &= ~run_mask(unsigned(p), count);
  return reinterpret_cast<Block *>(page(unsigned(p)));
}

void *Kmon_heap::alloc(Mword size)
{
  if (!size || size >= Too_large)
    return nullptr;
  Mword const bs = block_size(size);
  Block *const b = bs <= Max_small ? take_small(size_class(bs)) : take_run(unsigned(bs / Page_size));
  if (!b)
    return nullptr;
  b->next = nullptr;
  b->size = bs;
  _used += bs;
  memset(b + 1, 0, size);
  return b + 1;
}

void Kmon_heap::free(void *block)
{
  Block *const b = header_of(block);
  if (!b)
    return;
  _used -= b->size;
  if (b->size <= Max_small)
    {
      unsigned const cls = size_class(b->size);
      b->next = _free_lists[cls];
      _free_lists[cls] = b;
      return;
    }
  _free_mask |= run_mask(page_index(b), unsigned(b->size / Page_size));
}

void *Kmon_heap::realloc(void *block, Mword size)
{
  if (!block)
    return alloc(size);
  if (!size)
    {
      free(block);
      return nullptr;
    }
  Block *const b = header_of(block);
  if (!b || size >= Too_large)
    return nullptr;

  Mword const bs = block_size(size);
  // Going from 100 to 120 bytes stays within a 128-byte block, so nothing moves.
  if (bs == b->size)
    return block;
  if (b->size > Max_small)
    return realloc_run(b, bs);

  // The old block is freed only after the copy, so a failed alloc leaves it and its contents as
  // they were.
  void *const n = alloc(size);
  if (!n)
    return nullptr;
  Mword const old_bytes = b->size - Header;
  Mword const new_bytes = bs - Header;
  memcpy(n, block, old_bytes < new_bytes ? old_bytes : new_bytes);
  free(block);
  return n;
}

void *Kmon_heap::realloc_run(Block *b, Mword new_block)
{
  unsigned const first = page_index(b);
  unsigned const old_count = unsigned(b->size / Page_size);
  // A run whose pages are free again is no block of ours any more.
  if (_free_mask & run_mask(first, old_count))
    return nullptr;

  unsigned count = unsigned((new_block + Page_size - 1) / Page_size);
  if (!count)
    count = 1;
  // A run keeps at least one page, even when the new size would fit a small class.
  if (count <= old_count)
    {
      _free_mask |= run_mask(first + count, old_count - count);
      _used -= b->size - count * Page_size;
      b->size = count * Page_size;
      return b + 1;
    }

  unsigned const more = count - old_count;
  // Growing in place needs the pages directly behind: a two-page run at page 3 grows to four only
  // if pages 5 and 6 (mask 0x60) are free.
  if (first + count <= Pages && (_free_mask & run_mask(first + old_count, more)) == run_mask(first + old_count, more))
    {
      _free_mask &= ~run_mask(first + old_count, more);
      _used += more * Page_size;
      b->size = count * Page_size;
      return b + 1;
    }

  Block *const n = take_run(count);
  if (!n)
    return nullptr;
  // The copy takes the header along, so the old size in it must be overwritten below. take_run
  // leaves _used alone, hence only the difference is added.
  memcpy(n, b, b->size);
  _free_mask |= run_mask(first, old_count);
  _used += (count - old_count) * Page_size;
  n->size = count * Page_size;
  return n + 1;
}

Kmon_heap &kmon_heap() { return the_heap; }

void *simple_malloc(Mword size) { return the_heap.alloc(size); }
void simple_free(void *block) { the_heap.free(block); }
void *simple_realloc(void *block, Mword size) { return the_heap.realloc(block, size); }
