// The processor's side of system call 1.

#include "kern/arm/sys_cache_op.h"

#include "kern/arm/cache_maint.h"
#include "kern/arm/sysreg.h"

namespace {

class Cpu_cache_ops final : public Cache_op_hw
{
public:
  void clean_range(Address start, Address end) override
  {
    Mword const line = Cache_maint::dcache_line_size();
    Sysreg::dsb();
    // Rounding down includes the line that holds start: with 64-byte lines, 0x1010 to 0x1050
    // cleans the lines at 0x1000 and 0x1040.
    for (Address a = start & ~(line - 1); a < end; a += line)
      asm volatile("mcr p15, 0, %0, c7, c10, 1" :: "r"(a) : "memory");  // DCCMVAC
    icache_inv();
  }

  void clean_inv_range(Address start, Address end) override
  {
    Cache_maint::cache_clean_inv_range(start, end);
  }

  void clean_inv_all() override { Cache_maint::cache_clean_inv_all(); }

  void icache_inv() override
  {
    // Cleaned data must be written out before the instruction cache is invalidated, or a refetch
    // could bring back old code. The final isb discards instructions already fetched.
    Sysreg::dsb();
    Sysreg::icache_inv_all();
    Sysreg::dsb();
    Sysreg::isb();
  }
};

Cpu_cache_ops cpu_cache_ops;

}

Cache_op_hw &cache_op_hw() { return cpu_cache_ops; }
