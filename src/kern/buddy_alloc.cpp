/*
 * Hands out power-of-two blocks by splitting larger ones and merges them again when they come
 * back. The lists in _free and the bits in _free_map describe the same blocks: push updates both,
 * while callers of unlink clear the bit themselves. init must run first; free_range then feeds
 * memory in through free, the path returned blocks take too.
 */
#include "kern/buddy_alloc.h"

#include <stdio.h>

#include "kern/assert.h"

void Buddy_alloc::init(Address base, Mword *map, Mword map_granules)
{
  assert((base & (Max_size - 1)) == 0);
  for (Free_block *&head : _free)
    head = nullptr;
  _base = base;
  _free_map.init(map, map_granules);
}

unsigned Buddy_alloc::order_of(Mword size)
{
  // Rounds up: 1025 bytes give order 1, a block of 2048; sizes above Max_size end at 11.
  unsigned order = 0;
  while (order <= Max_order && block_size(order) < size)
    ++order;
  return order;
}

// Puts b at the head of the list of order and marks it free.
void Buddy_alloc::push(Free_block *b, unsigned order)
{
  b->order = order;
  b->next = _free[order];
  b->link = &_free[order];
  if (b->next)
    b->next->link = &b->next;
  _free[order] = b;
  _free_map.set(granule(reinterpret_cast<Address>(b)));
}

// link addresses the list head or the predecessor's next, so neither a search nor the order is
// needed.
void Buddy_alloc::unlink(Free_block *b)
{
  *b->link = b->next;
  if (b->next)
    b->next->link = b->link;
}

void *Buddy_alloc::alloc(Mword size)
{
  unsigned const order = order_of(size);
  unsigned found = order;
  while (found <= Max_order && !_free[found])
    ++found;
  if (found > Max_order)
    return nullptr;

  Free_block *b = _free[found];
  unlink(b);

  // Split the block: every upper half down to the wanted order goes back.
  Address const a = reinterpret_cast<Address>(b);
  // 1 KiB out of a 4 KiB block returns a + 1 KiB at order 0 and a + 2 KiB at order 1.
  for (unsigned k = order; k < found; ++k)
    push(reinterpret_cast<Free_block *>(a + block_size(k)), k);

  // A bit left set would trip the assertion in free and let a neighbour merge with this block.
  _free_map.clear(granule(a));
  return b;
}

void Buddy_alloc::free(void *block, Mword size)
{
  assert(reinterpret_cast<unsigned long>(block) >= _base);
  assert(!_free_map[(reinterpret_cast<unsigned long>(block) - _base) / Min_size]);
  Address a = reinterpret_cast<Address>(block);
  // Outside the map nothing can be tracked, so nothing can be merged safely.
  assert(granule(a) < _free_map.size());
  assert((a & (Min_size - 1)) == 0);

  unsigned k = order_of(size);
  assert(k <= Max_order);

  // Merge with the other half of the aligned pair while that half is a free
  // block of the same order.
  while (k < Max_order)
    {
      // Flipping the size bit finds the other half from either side; absolute addresses work
      // because _base is aligned to Max_size.
      Address const buddy = a ^ block_size(k);
      if (!is_free_head(buddy))
        break;
      Free_block *const b = reinterpret_cast<Free_block *>(buddy);
      // The buddy's start may head a smaller free block while the rest is in use.
      if (b->order != k)
        break;
      unlink(b);
      _free_map.clear(granule(buddy));
      a &= ~block_size(k);
      ++k;
    }

  push(reinterpret_cast<Free_block *>(a), k);
}

void Buddy_alloc::free_range(Address start, Mword length)
{
  while (length >= Min_size)
    {
      // 3 KiB from offset 0x400 become order 0 there and order 1 at 0x800; a tail below Min_size
      // is left out.
      unsigned k = Max_order;
      while (k > 0 && ((start & (block_size(k) - 1)) || block_size(k) > length))
        --k;
      free(reinterpret_cast<void *>(start), block_size(k));
      start += block_size(k);
      length -= block_size(k);
    }
}

Mword Buddy_alloc::avail() const
{
  Mword sum = 0;
  for (unsigned i = 0; i < Num_orders; ++i)
    for (Free_block const *b = _free[i]; b; b = b->next)
      sum += block_size(i);
  return sum;
}

void Buddy_alloc::dump() const
{
  enum { Shown_links = 5 };

  printf("Buddy_alloc [%ld,%ld]\n", long(Min_size), long(Num_orders));
  Mword sum = 0;
  for (unsigned i = 0; i < Num_orders; ++i)
    {
      Free_block const *b = _free[i];
      printf("  [%ld] %p(%lu)", long(block_size(i)), static_cast<void const *>(b),
             b ? (unsigned long)b->order : 0ul);
      Mword list = 0;
      unsigned shown = 0;
      for (; b; b = b->next)
        {
          // Counts the whole list, including blocks past the shown links.
          list += block_size(i);
          if (shown < Shown_links)
            printf(" -> %p(%lu)", static_cast<void const *>(b->next),
                   b->next ? (unsigned long)b->next->order : 0ul);
          else if (shown == Shown_links)
            printf(" ...");
          ++shown;
        }
      printf(" == %luK (%lu)\n", (unsigned long)(list >> 10), (unsigned long)list);
      sum += list;
    }
  printf("sum of available memory: %luK (%lu)\n", (unsigned long)(sum >> 10),
         (unsigned long)sum);
}
