#pragma once
// The root pager's own pages: free chunks kept inside the free memory
// itself, sorted by address, and the running total of what the pool was
// ever given (it only grows). Nothing goes back to the RAM map.

#include "q7/types.h"

namespace Varda0 {

class Page_pool
{
public:
  // Starts with one static page (aligned to a page) whose bytes count in
  // the total.
  void init(void *first_page);

  // A whole page-aligned page, or null.
  void *take_page();
  // Gives a page (back) to the pool: inserted in address order, then
  // touching chunks are merged.
  void give_page(void *page);
  // A new page from outside: given, and added to the total.
  void add_page(void *page);

  unsigned long total() const { return _total; }
  // The bytes in free chunks.
  unsigned long avail() const;

private:
  struct Chunk
  {
    Chunk *next;
    unsigned long size;
  };

  void merge_touching();

  Chunk *_head = nullptr;
  unsigned long _total = 0;
};

}
