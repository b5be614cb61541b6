/*
 * Stores the register values a starting CPU loads with its MMU off, and later frees the
 * trampoline's lock; fill() has to run before such a CPU starts.
 */
#include "kern/arm/mp_tramp.h"

#include "kern/arm/boot_layout.h"
#include "kern/arm/cache_maint.h"
#include "kern/arm/sysreg.h"

namespace {
enum : Mword
{
  Lock_held = 2,
  Domains_client = 0x55555555,
};
}

void Mp_tramp::fill(Mword sctlr, Mword httbr)
{
  Mp_tramp_data &d = mp_tramp_data;
  d.lock = 0;
  d.sctlr = sctlr;
  d.httbr = httbr;
  d.dacr = Domains_client;
  d.htcr = HTCR_VALUE;
  d.hmair0 = MAIR_VALUE;
  d.zero = 0;
  Cache_maint::cache_clean_inv_range(reinterpret_cast<Address>(&d.sctlr),
                                     reinterpret_cast<Address>(&d.stack));
  Sysreg::icache_inv_all();
  Sysreg::dsb();
}

void Mp_tramp::release_lock()
{
  // Clears bit 1 alone; the barrier completes the store before sev wakes waiting CPUs.
  __atomic_fetch_and(&mp_tramp_data.lock, ~Mword(Lock_held), __ATOMIC_RELEASE);
  Sysreg::dsb();
  Sysreg::sev();
}
