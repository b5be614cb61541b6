#pragma once
// Capability slots with a reference count of one byte each: 0 free, 2 one
// holder, n for n - 1 holders, 255 saturated (never freed again). Lock
// free: every count changes by byte compare-and-exchange.

#include "q7/cap_alloc.h"
#include "q7/dbg.h"

namespace Vorq::Util {

class Counting_cap_alloc final : public Cap_alloc
{
public:
  enum : int { Size = 4096 };
  enum : unsigned char { Free = 0, Allocated = 2, Last_holder = 1, Saturated = 255 };

  // Manages Size slots from *first_free_slot on, over counters of Size
  // bytes, and moves *first_free_slot behind them.
  Counting_cap_alloc(unsigned char *counters, long *first_free_slot);

  Q7::Cap alloc() override;
  void take(Q7::Cap c) override;
  void free(Q7::Cap c, Q7::Cap task, q7_umword_t unmap_flags) override;
  bool release(Q7::Cap c, Q7::Cap task, q7_umword_t unmap_flags) override;

private:
  // The slot index of c inside this allocator, or -1.
  int index_of(Q7::Cap c) const;
  bool claim(int i);
  Q7::Cap handle(int i) const;
  void lower_hint(int i);
  void mark_free(int i);

  unsigned char *_counters;
  int _hint;
  int _bias;
  int _size;
  Dbg const *_dbg;
};

}
