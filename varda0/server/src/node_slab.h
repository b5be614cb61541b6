#pragma once
// The one slab cache of map nodes, shared by both maps: 4 KiB pages from
// the page pool, each holding 169 nodes of 24 bytes from its start and its
// bookkeeping at its end. Pages move between a full, a partly used and an
// empty list; more than two empty pages go back to the pool.

#include "q7/types.h"

namespace Varda0 {

class Mem_map;
class Page_pool;

class Node_slab
{
public:
  enum : unsigned
  {
    Node_size = 24,
    Nodes_per_page = 169,
    Max_empty_pages = 2,
  };

  explicit Node_slab(Page_pool &pool) : _pool(pool) {}

  // The map that feeds the pool when it runs dry (the RAM map).
  void set_morecore_map(Mem_map *ram) { _ram = ram; }

  // Makes sure that n nodes can be allocated without growing: from the
  // pool's pages and, with may_morecore, from the RAM map's. Callers make
  // it before they change a map, so that a change never stops half-way.
  bool reserve(unsigned n, bool may_morecore);

  // A node, or null; grows from the pool, never from the RAM map.
  void *alloc();
  // A node of another cache (by its page's record) is ignored.
  void free(void *node);

  unsigned pages() const { return _pages; }
  unsigned empty_pages() const { return _empty_pages; }
  unsigned free_nodes() const { return _free_nodes; }
  // Nodes in use: those of the non-empty pages less the free ones of the
  // partly used pages.
  unsigned used_nodes() const;

private:
  struct Page;

  bool grow();
  void unlink(Page *p);
  void push(Page **list, Page *p);
  Page *page_of(void *node) const;

  Page_pool &_pool;
  Mem_map *_ram = nullptr;
  unsigned _empty_pages = 0;
  unsigned _pages = 0;
  unsigned _free_nodes = 0;
  Page *_full = nullptr;
  Page *_partial = nullptr;
  Page *_empty = nullptr;
};

}
