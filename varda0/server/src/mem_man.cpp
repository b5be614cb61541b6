// The operations on a root-pager map, and the pool's growth from the RAM map.

#include "mem_map.h"

#include <cstdio>
#include <new>

#include "node_slab.h"
#include "page_pool.h"
#include "q7/out_stream.h"
#include "q7/panic.h"

namespace Varda0 {

namespace {

enum : unsigned
{
  Line_right_merge = 71,
  Line_add = 115,
  Line_set_owner = 147,
  Line_reserve = 271,
  Line_insert = 88,         // a region overlaps the one being stored

  // Nodes a change may need at most: a region split in three takes two.
  Nodes_per_change = 2,
};

q7_umword_t next_page(q7_umword_t end) { return (end & Page_mask) + Page_size; }

Mem_region page_range(q7_umword_t start, q7_umword_t end)
{
  return Mem_region::make(start, end, Owner_free, 0);
}

void out_of_memory()
{
  *Q7::out << "VARDA0: Out of memory\n";
}

}

void Mem_map::bug(unsigned line) const
{
  Q7::Out_stream &s = *Q7::out;
  s << "err=" << -2 << " dump:\n";
  dump(s);
  char msg[96];
  snprintf(msg, sizeof(msg), "varda0/server/src/mem_man:%u: Assertion \"!\"BUG\"\" failed.\n", line);
  vorq_panic(msg);
}

void Mem_map::remove_node(Region_node *n, unsigned line)
{
  if (_tree.remove(n->region) != n)
    bug(line);
  _slab.free(n);
}

bool Mem_map::reserve_nodes()
{
  if (_slab.reserve(Nodes_per_change, true))
    return true;
  out_of_memory();
  return false;
}

Region_node *Mem_map::find_region(Mem_region const &range, bool allow_overlap) const
{
  Region_node *n = _tree.find_node(range);
  if (!n || allow_overlap || n->region.contains(range))
    return n;
  return nullptr;
}

bool Mem_map::insert_region(Mem_region q)
{
  if (q.is_empty())
    return false;
  if (q.owner() == Owner_self)
    return true;

  // The callers carve q's range out first, so a neighbour of the same
  // holder can grow over it where it stands: the tree's order holds.
  Region_node *left = nullptr;
  if (q.start_page())
    {
      left = find_region(page_range(q.start_page() - Page_size, q.start_page() - 1), true);
      if (left && !left->region.same_holder(q))
        left = nullptr;
    }
  Region_node *right = nullptr;
  if (q.end != Addr_max)
    {
      right = find_region(page_range(q.end + 1, q.end + 1), true);
      if (right && !right->region.same_holder(q))
        right = nullptr;
    }
  if (left && right)
    {
      // Out of the tree first: the tree finds the node to remove by its range.
      q7_umword_t const end = right->region.end;
      remove_node(right, Line_right_merge);
      left->region.end = end;
      return true;
    }
  if (left)
    {
      left->region.end = q.end;
      return true;
    }
  if (right)
    {
      right->region.set_start(q.start_page());
      return true;
    }

  void *mem = _slab.alloc();
  if (!mem)
    {
      out_of_memory();
      return false;
    }
  Region_node *node = new (mem) Region_node;
  node->region = q;
  // An overlap here means the map is broken, and storing nothing would
  // lose the range silently.
  if (!_tree.insert(node).inserted)
    bug(Line_insert);
  return true;
}

bool Mem_map::add_region(Mem_region q)
{
  if (q.is_empty() || !reserve_nodes())
    return false;
  while (Region_node *n = find_region(q, true))
    {
      q7_umword_t const start = n->region.start_page() < q.start_page() ? n->region.start_page()
                                                                        : q.start_page();
      q.set_start(start);
      if (n->region.end > q.end)
        q.end = n->region.end;
      remove_node(n, Line_add);
    }
  return insert_region(q);
}

bool Mem_map::set_owner(Region_node *rn, Mem_region q)
{
  Mem_region &r = rn->region;
  q7_umword_t const e = q.end;
  if (q.is_empty() || !r.contains(q))
    return false;
  if (r.owner() != Owner_free && r.owner() != q.owner())
    return false;
  if (r.owner() == q.owner() && r.rights == q.rights)
    return true;

  bool const at_start = q.start_page() == r.start_page();
  bool const to_end = e == r.end;
  unsigned const needed = (q.owner() != Owner_self) + (!at_start && !to_end);
  if (!_slab.reserve(needed, false))
    {
      out_of_memory();
      return false;
    }

  if (at_start && to_end)
    remove_node(rn, Line_set_owner);
  else if (at_start)
    r.set_start(next_page(e));
  else
    {
      Mem_region const tail = Mem_region::make(next_page(e), r.end, r.owner(), r.rights);
      r.end = q.start_page() - 1;
      if (!to_end)
        insert_region(tail);
    }
  return insert_region(q);
}

bool Mem_map::reserve_range(Mem_region q)
{
  unsigned const o = q.owner();
  if (q.is_empty() || !reserve_nodes())
    return false;
  // Check first: a range with a page of another owner is refused whole.
  Region_node *foreign = find_first([&q, o](Mem_region const &n) {
    return n.start_page() > q.end || (n.end >= q.start_page() && n.owner() != Owner_free
                                      && n.owner() != o);
  });
  if (foreign && foreign->region.start_page() <= q.end)
    return false;

  while (Region_node *nn = find_region(q, true))
    {
      Mem_region &n = nn->region;
      bool const same_start = n.start_page() == q.start_page();
      if (same_start && n.end == q.end)
        {
          if (n.same_holder(q))
            return true;
          remove_node(nn, Line_reserve);
          break;
        }
      if (n.contains(q) && (n.owner() == o || o == Owner_free))
        return true;
      if (n.contains(q))
        return set_owner(nn, q);

      bool const starts_before = q.start_page() < n.start_page();
      if (n.owner() == o)
        {
          // An own region that reaches out of the range keeps its rights.
          if (starts_before && q.end < n.end)
            q.end = n.start_page() - 1;
          else if (starts_before || same_start)
            remove_node(nn, Line_reserve);
          else
            q.set_start(next_page(n.end));
        }
      else if (starts_before)
        {
          if (q.end >= n.end)
            remove_node(nn, Line_reserve);
          else
            n.set_start(next_page(q.end));
        }
      else if (same_start)
        remove_node(nn, Line_reserve);
      else
        n.end = q.start_page() - 1;
    }
  return insert_region(q);
}

q7_umword_t Mem_map::alloc_range(Mem_region q, unsigned *rights)
{
  if (!reserve_nodes())
    return No_address;
  Region_node *r = find_region(q, false);
  if (!r)
    return No_address;
  if (r->region.owner() == q.owner() && q.owner() != Owner_free)
    {
      *rights = r->region.rights;
      return q.start_page();
    }
  if (!set_owner(r, q))
    return No_address;
  *rights = q.rights;
  return q.start_page();
}

// A page of the owner's own region changes nothing: it needs no node in
// reserve, which is what most faults of a running task find. Any other
// page is looked up again once the nodes are reserved: the slab's growth
// may have taken a page out of this very map, that page included.
bool Mem_map::alloc_page_for_owner(Mem_region p, unsigned *rights)
{
  Region_node *r = find_region(p, false);
  if (r && r->region.owner() != p.owner())
    r = reserve_nodes() ? find_region(p, false) : nullptr;
  if (!r || (p.rights & ~r->region.rights))
    return false;
  *rights = r->region.rights;
  if (r->region.owner() == p.owner())
    return true;
  p.rights = r->region.rights;
  return set_owner(r, p);
}

q7_umword_t Mem_map::alloc_aligned(q7_umword_t size, unsigned owner)
{
  if (!reserve_nodes())
    return No_address;
  q7_umword_t a = 0;
  Region_node *r = find_first([size, &a](Mem_region const &n) {
    if (n.owner() != Owner_free)
      return false;
    a = (n.start_page() + size - 1) & ~(size - 1);
    return a >= n.start_page() && a < n.end && n.end - a >= size - 1;
  });
  if (!r || !set_owner(r, Mem_region::make(a, a + size - 1, owner, Rights_rwx)))
    return No_address;
  return a;
}

void Mem_map::dump(Q7::Out_stream &s) const
{
  find_first([&s](Mem_region const &r) {
    print_region(s, r);
    s << "\n";
    return false;
  });
}

bool morecore(Mem_map &ram, Page_pool &pool)
{
  Q7::Out_stream &s = *Q7::out;
  Region_node *r = ram.find_last([](Mem_region const &n) {
    return n.owner() == Owner_free && n.start_page() < n.end && n.end - n.start_page() >= Page_size - 1;
  });
  if (!r)
    {
      s << "VARDA0: morecore did not find more free memory\n";
      return false;
    }
  q7_umword_t const page = (r->region.end - (Page_size - 1)) & Page_mask;
  Mem_region const taken = Mem_region::make(page, page + Page_size - 1, Owner_self, Rights_rwx);
  // The pool has the page before the map changes, so that the change can
  // draw its node from it.
  pool.add_page(reinterpret_cast<void *>(page));
  ram.set_owner(r, taken);
  s << "VARDA0: morecore: total=" << (pool.total() >> 10) << "kB avail=" << (pool.avail() >> 10)
    << "kB: added ";
  print_region(s, taken);
  s << "\n";
  return true;
}

}
