// Slab pages of map nodes.

#include "node_slab.h"

#include <cstring>

#include "mem_map.h"
#include "mem_region.h"
#include "page_pool.h"

namespace Varda0 {

// The record at the end of every slab page.
struct Node_slab::Page
{
  Page *next;
  // Either a list head in the slab or the next field of the record before, so unlink need not know
  // the list.
  Page **prev_link;   // the word that points to this record
  unsigned free_count;
  void *first_free;   // free nodes are chained through their first word
  Node_slab *cache;

  char *start() { return reinterpret_cast<char *>(this) + sizeof(Page) - Page_size; }
};

// With 4-byte pointers, 169 * 24 = 4056 bytes of nodes must fit into 4096 - 20 = 4076.
static_assert(Node_slab::Nodes_per_page * Node_slab::Node_size
              <= Page_size - sizeof(void *) * 5, "nodes and the record fit one page");

Node_slab::Page *Node_slab::page_of(void *node) const
{
  q7_umword_t const page = reinterpret_cast<q7_umword_t>(node) & Page_mask;
  return reinterpret_cast<Page *>(page + Page_size - sizeof(Page));
}

void Node_slab::unlink(Page *p)
{
  *p->prev_link = p->next;
  if (p->next)
    p->next->prev_link = p->prev_link;
}

void Node_slab::push(Page **list, Page *p)
{
  p->next = *list;
  if (p->next)
    p->next->prev_link = &p->next;
  p->prev_link = list;
  *list = p;
}

bool Node_slab::grow()
{
  void *mem = _pool.take_page();
  if (!mem)
    return false;
  // The loop below links only the first 168 nodes; the zeroed last one ends the chain.
  memset(mem, 0, Page_size);
  Page *p = page_of(mem);
  char *nodes = p->start();
  for (unsigned i = 0; i + 1 < Nodes_per_page; ++i)
    *reinterpret_cast<void **>(nodes + i * Node_size) = nodes + (i + 1) * Node_size;
  p->first_free = nodes;
  p->free_count = Nodes_per_page;
  p->cache = this;
  push(&_empty, p);
  ++_empty_pages;
  ++_pages;
  _free_nodes += Nodes_per_page;
  return true;
}

bool Node_slab::reserve(unsigned n, bool may_morecore)
{
  // morecore only feeds the pool, so the loop must try grow again after it.
  while (_free_nodes < n)
    if (!grow() && !(may_morecore && _ram && morecore(*_ram, _pool)))
      return false;
  return true;
}

void *Node_slab::alloc()
{
  if (!_partial && !_empty && !grow())
    return nullptr;
  // Partly used pages are filled first, which leaves empty ones whole for a return to the pool.
  Page *p = _partial ? _partial : _empty;
  bool const was_empty = !_partial;
  void *node = p->first_free;
  p->first_free = *static_cast<void **>(node);
  --p->free_count;
  --_free_nodes;
  if (was_empty)
    --_empty_pages;
  // The page changes lists only when its first node goes (168 left) or its last (0 left).
  if (was_empty || !p->free_count)
    {
      unlink(p);
      push(p->free_count ? &_partial : &_full, p);
    }
  return node;
}

void Node_slab::free(void *node)
{
  Page *p = page_of(node);
  if (p->cache != this)
    return;
  *static_cast<void **>(node) = p->first_free;
  p->first_free = node;
  ++_free_nodes;
  // An old count of 0 means that the page was on the full list.
  if (!p->free_count++)
    {
      unlink(p);
      push(&_partial, p);
    }
  if (p->free_count == Nodes_per_page)
    {
      unlink(p);
      push(&_empty, p);
      ++_empty_pages;
    }
  while (_empty_pages > Max_empty_pages)
    {
      // The first page taken is the one just emptied. It must be unlinked before give_page, which
      // writes a chunk header over its start.
      Page *e = _empty;
      unlink(e);
      --_empty_pages;
      --_pages;
      _free_nodes -= Nodes_per_page;
      _pool.give_page(e->start());
    }
}

unsigned Node_slab::used_nodes() const
{
  unsigned partial_free = 0;
  for (Page const *p = _partial; p; p = p->next)
    partial_free += p->free_count;
  // Full pages have no free nodes and need no walk: 3 pages, 1 of them empty, with 9 free nodes in
  // the partly used ones give 338 - 9 = 329.
  return Nodes_per_page * (_pages - _empty_pages) - partial_free;
}

}
