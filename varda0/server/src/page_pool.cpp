// The page pool's free list.

#include "page_pool.h"

#include "mem_region.h"

namespace Varda0 {

namespace {

// Hands out single aligned pages from a list of free chunks whose headers lie in the free memory
// itself. take_page cuts a page from the first chunk that holds one and keeps the rest listed;
// give_page inserts by address and has merge_touching join neighbours, which relies on that order.
// add_page also raises the total, which take_page and give_page leave alone.
q7_umword_t addr(void const *p) { return reinterpret_cast<q7_umword_t>(p); }

}

void Page_pool::init(void *first_page)
{
  _head = nullptr;
  _total = 0;
  add_page(first_page);
}

void *Page_pool::take_page()
{
  for (Chunk **link = &_head; *link; link = &(*link)->next)
    {
      Chunk *c = *link;
      q7_umword_t const start = addr(c), end = start + c->size;
      q7_umword_t const page = (start + Page_size - 1) & Page_mask;
      // Rounding up may wrap or pass the chunk's end; both are ruled out before the subtraction.
      if (page < start || page > end || end - page < Page_size)
        continue;
      // The part before the page stays a chunk; the part behind it takes
      // the chunk's place in the list when the page starts the chunk.
      Chunk *const next = c->next;
      // A chunk at 0x1800 of 0x2000 bytes gives page 0x2000, keeps 0x800 bytes before it and gets
      // a tail of 0x800 at 0x3000.
      q7_umword_t const rest = end - page - Page_size;
      Chunk *tail = nullptr;
      if (rest)
        {
          tail = reinterpret_cast<Chunk *>(page + Page_size);
          tail->next = next;
          tail->size = rest;
        }
      if (page == start)
        *link = tail ? tail : next;
      else
        {
          c->size = page - start;
          c->next = tail ? tail : next;
        }
      return reinterpret_cast<void *>(page);
    }
  return nullptr;
}

void Page_pool::give_page(void *page)
{
  Chunk *c = static_cast<Chunk *>(page);
  c->size = Page_size;
  Chunk **link = &_head;
  while (*link && addr(*link) < addr(c))
    link = &(*link)->next;
  c->next = *link;
  *link = c;
  merge_touching();
}

void Page_pool::add_page(void *page)
{
  give_page(page);
  _total += Page_size;
}

void Page_pool::merge_touching()
{
  for (Chunk *c = _head; c && c->next;)
    if (addr(c) + c->size == addr(c->next))
      {
        // c stays in place after a merge, since the grown chunk may touch the next one too.
        c->size += c->next->size;
        c->next = c->next->next;
      }
    else
      c = c->next;
}

unsigned long Page_pool::avail() const
{
  unsigned long sum = 0;
  for (Chunk const *c = _head; c; c = c->next)
    sum += c->size;
  return sum;
}

}
