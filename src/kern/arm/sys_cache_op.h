#pragma once
// System call 1: cache maintenance over a range of the caller's own
// addresses, applied page by page to the physical memory behind them.

#include "kern/arm/boot_layout.h"
#include "types/types.h"

class Mem_space;

// The cache operations, behind an interface so that the walk can be tested
// on the host. Ranges are kernel addresses of the one-to-one RAM map.
class Cache_op_hw
{
public:
  // Cleans each data-cache line to the point of coherence, then invalidates
  // the instruction cache, with a barrier.
  virtual void clean_range(Address start, Address end) = 0;
  // Cleans and invalidates each data-cache line, then invalidates the
  // instruction cache, with a barrier.
  virtual void clean_inv_range(Address start, Address end) = 0;
  // The whole data cache by set and way, and the instruction cache.
  virtual void clean_inv_all() = 0;
  // One more barrier and instruction-cache invalidation.
  virtual void icache_inv() = 0;

protected:
  ~Cache_op_hw() = default;
};

enum Cache_op : Mword
{
  Cache_op_clean = 0,            // clean the data cache, invalidate the instruction cache
  Cache_op_clean_inv = 1,
  Cache_op_inv = 2,
  Cache_op_coherent = 3,         // as 0, with a second instruction-cache invalidation
  Cache_op_dma_coherent = 4,
  Cache_op_clean_inv_all = 5,    // the whole cache, whatever the range
};

enum : Address { One_to_one_end = KERNEL_RANGE_START };  // the kernel maps RAM 1:1 below this

// Applies op to [start, end) of space; probe is the calling thread's
// user-access probe flag, set while the kernel touches user memory.
// Unmapped pages and memory outside the one-to-one map are skipped.
void sys_cache_op(Mem_space const *space, Unsigned8 *probe, Mword op, Address start,
                  Address end, Cache_op_hw &hw);

// The processor's cache operations.
Cache_op_hw &cache_op_hw();
