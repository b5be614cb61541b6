#pragma once
// Binary buddy allocator over the kernel heap: blocks of 1 KiB << order for
// orders 0 to 10. Free blocks carry their own list links and order; a bitmap
// with one bit per KiB marks the start of every free block. The caller
// serialises all calls.

#include "types/types.h"

class Buddy_alloc final
{
public:
  enum : Mword
  {
    Min_shift = 10,
    Min_size = 1u << Min_shift,   // 0x400
    Max_order = 10,
    Num_orders = Max_order + 1,
    Max_size = Min_size << Max_order,  // 0x100000
    Bits_per_word = 32,
  };

  // Heap granules from base (1-MiB aligned) on are tracked by map, a
  // zeroed bitmap of map_granules bits; nothing is free yet.
  void init(Address base, Mword *map, Mword map_granules);

  // A block of at least size bytes, or null when size > Max_size or no block
  // of that order or above is free. The memory is not cleared.
  void *alloc(Mword size);

  // Gives back a block of size bytes allocated before (or a heap granule fed
  // at boot) and merges it with its free buddies.
  void free(void *block, Mword size);

  // Gives length bytes of granule-aligned memory from start to the lists as
  // the largest aligned blocks they hold, in ascending order, merged with
  // free neighbours as by free: the same lists as freeing every granule, at
  // a small fraction of the cost.
  void free_range(Address start, Mword length);

  // Bytes on all free lists.
  Mword avail() const;

  // Prints the free lists.
  void dump() const;

  // The order of the smallest block that holds size bytes; above Max_order
  // for sizes above Max_size.
  static unsigned order_of(Mword size);

  Address base() const { return _base; }

private:
  friend struct Buddy_alloc_inspector;

  struct Free_block
  {
    Free_block *next;   // next free block of the same order, or null
    Free_block **link;  // the pointer that points here
    Mword order;
  };

  static Mword block_size(unsigned order) { return Min_size << order; }

  // One bit per heap granule: set where a free block starts.
  class Free_map final
  {
  public:
    void init(Mword *words, Mword bits) { _words = words; _bits = bits; }
    bool operator[](Mword g) const
    { return g < _bits && (_words[g / Bits_per_word] & (1u << (g % Bits_per_word))); }
    void set(Mword g) { _words[g / Bits_per_word] |= 1u << (g % Bits_per_word); }
    void clear(Mword g) { _words[g / Bits_per_word] &= ~(1u << (g % Bits_per_word)); }
    Mword size() const { return _bits; }

  private:
    Mword *_words;
    Mword _bits;
  };

  Mword granule(Address a) const { return (a - _base) / Min_size; }
  bool is_free_head(Address a) const { return a >= _base && _free_map[granule(a)]; }

  void push(Free_block *b, unsigned order);
  static void unlink(Free_block *b);

  Free_block *_free[Num_orders];
  Address _base;
  Free_map _free_map;
};
