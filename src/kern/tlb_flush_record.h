#pragma once
// The spaces whose TLB entries a map or unmap call made stale, collected
// while the call changes page tables and flushed once when it ends. Each
// recorded space is kept alive by a reference until its TLB is clean; more
// spaces than the record holds make one flush of every guest entry instead.

#include "types/types.h"

class Mem_space;
class Space;

class Tlb_flush_record final
{
public:
  enum : unsigned { Max_spaces = 4 };

  Tlb_flush_record() = default;
  Tlb_flush_record(Tlb_flush_record const &) = delete;
  Tlb_flush_record &operator=(Tlb_flush_record const &) = delete;

  // Flushes what was recorded and drops the references. Inline: most
  // maps of a new page record nothing.
  ~Tlb_flush_record()
  {
    if (_count || _overflow)
      flush();
  }

  // Records s once, taking a reference on it.
  void add(Mem_space *s);

private:
  void flush();

  Space *_spaces[Max_spaces];
  unsigned _count = 0;
  bool _overflow = false;
};
