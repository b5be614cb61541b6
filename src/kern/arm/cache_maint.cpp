#include "kern/arm/cache_maint.h"

#include "kern/arm/sysreg.h"

namespace {

enum : Mword
{
  Clidr_loc_shift = 24,
  Clidr_loc_mask = 7,
  Clidr_ctype_bits = 3,
  Ctype_data = 2,       // data-only; 3 separate, 4 unified also hold data
  Ctr_dminline_shift = 16,
  Ctr_iminline_mask = 0xf,
};

// Runs op on every set and way of every data or unified cache level below
// the level of coherence.
template<typename Op>
void for_each_set_way(Op op)
{
  Sysreg::dsb();
  Mword clidr = Sysreg::read_clidr();
  Mword loc = (clidr >> Clidr_loc_shift) & Clidr_loc_mask;
  for (Mword level = 0; level < loc; ++level)
    {
      Mword ctype = (clidr >> (Clidr_ctype_bits * level)) & 7;
      if (ctype < Ctype_data)
        continue;
      Mword ccsidr = Cache_maint::read_ccsidr(level << 1);
      Mword line_shift = (ccsidr & 7) + 4;
      Mword max_way = (ccsidr >> 3) & 0x3ff;
      Mword max_set = (ccsidr >> 13) & 0x7fff;
      Mword way_shift = max_way ? __builtin_clz(max_way) : 0;
      // Stepping the operand word keeps the loop to a few instructions per
      // line: a cleaning of the whole cache runs through tens of thousands.
      Mword const way_step = max_way ? Mword(1) << way_shift : 0;
      for (Mword set = 0; set <= max_set; ++set)
        {
          Mword v = (level << 1) | (set << line_shift);
          for (Mword n = max_way + 1; n; --n, v += way_step)
            op(v);
        }
    }
  Sysreg::icache_inv_all();
  Sysreg::dsb();
  Sysreg::isb();
}

}

namespace Cache_maint {

Mword read_ccsidr(Mword level_selector)
{
  Mword psr = Sysreg::read_cpsr();
  Sysreg::irq_fiq_disable();
  Sysreg::write_csselr(level_selector);
  Sysreg::isb();
  Mword v = Sysreg::read_ccsidr();
  if (!(psr & (Sysreg::Psr_i | Sysreg::Psr_f)))
    Sysreg::irq_fiq_enable();
  return v;
}

void cache_clean_inv_all() { for_each_set_way([](Mword v) { Sysreg::dc_cisw(v); }); }

void cache_clean_all() { for_each_set_way([](Mword v) { Sysreg::dc_csw(v); }); }

Mword dcache_line_size() { return 4u << ((Sysreg::read_ctr() >> Ctr_dminline_shift) & 0xf); }

// Both range operations handle the line that holds start even when the
// range is empty: the loop tests after the first line.
template<typename Op>
static void for_each_line(Address start, Address end, Op op)
{
  Mword line = dcache_line_size();
  Sysreg::dsb();
  Address a = start & ~(line - 1);
  do
    {
      op(a);
      a += line;
    }
  while (a < end);
  Sysreg::icache_inv_all();
  Sysreg::dsb();
}

void cache_clean_inv_range(Address start, Address end) { for_each_line(start, end, Sysreg::dc_cimvac); }

void cache_inv_range(Address start, Address end) { for_each_line(start, end, Sysreg::dc_imvac); }

}
