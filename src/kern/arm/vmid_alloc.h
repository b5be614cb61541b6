#pragma once
// The allocator of the 8-bit stage-2 VMIDs. A VMID word is the VMID in the
// low 8 bits and the generation it was given in above them; when the 256
// numbers of a generation are used up, a new generation starts, the spaces
// active on some CPU keep their numbers, and every CPU flushes its TLB once
// before it first installs a VMID of the new generation.

#include "kern/per_cpu_data.h"
#include "kern/arm/per_cpu_here.h"
#include "kern/arm/vmid_words.h"
#include "kern/spin_lock.h"
#include "types/types.h"

// The hardware steps of installing an address space, behind a small
// interface so that the allocator can be tested on the host.
namespace Vmid_hw {
// Writes VTTBR with the value at vttbr and the branch-predictor maintenance
// around it. The value is loaded with an address dependency on vmid_low,
// the low word of the VMID word the caller read before (see switch_space).
void write_vttbr(Unsigned64 const *vttbr, Mword vmid_low);
// The same when an exception return to lower modes follows before
// anything else runs there.
void write_vttbr_before_exit(Unsigned64 const *vttbr, Mword vmid_low);
// Invalidates the branch predictor and all non-secure non-HYP TLB entries
// of the inner-shareable domain.
void flush_guest_tlbs();
}

#ifndef Q7_HOST_TEST
#include "kern/arm/sysreg.h"

namespace Vmid_hw {

// The load, the register and the predictor invalidation on both sides of
// it. Sync_last: the last synchronisation. Without it, the exception
// return that follows synchronises: the kernel runs on its own tables, so
// the new VTTBR and the invalidated predictor only matter to the lower
// modes. The synchronisation between the register and the second
// invalidation stays, so that the predictor is cleared for the new space.
template <bool Sync_last>
[[gnu::always_inline]] inline void load_vttbr(Unsigned64 const *vttbr, Mword vmid_low)
{
  // The dependency's zero is also the invalidations' register, which
  // they ignore.
  Unsigned64 v;
  Mword dep;
  asm volatile("eor %[dep], %[low], %[low]\n"
               "mcr p15, 0, %[dep], c7, c5, 6\n"  // BPIALL
               "isb\n"
               "ldrd %Q[v], %R[v], [%[p], %[dep]]\n"
               "mcrr p15, 6, %Q[v], %R[v], c2\n"  // VTTBR
               "isb\n"
               "mcr p15, 0, %[dep], c7, c5, 6\n"
               : [v] "=&r"(v), [dep] "=&r"(dep)
               : [low] "r"(vmid_low), [p] "r"(vttbr)
               : "memory");
  if (Sync_last)
    Sysreg::isb();
}

// Inline in the kernel: every switch between tasks writes VTTBR, and the
// call cost as much as the register write. Host tests link a fake.
inline void write_vttbr(Unsigned64 const *vttbr, Mword vmid_low) { load_vttbr<true>(vttbr, vmid_low); }
inline void write_vttbr_before_exit(Unsigned64 const *vttbr, Mword vmid_low)
{
  load_vttbr<false>(vttbr, vmid_low);
}

}
#endif

class Vmid_alloc final
{
public:
  enum : Unsigned64
  {
    No_vmid = Vmid_words::No_vmid,  // a space that has no VMID yet
    Generation_step = 0x100,
    Vmid_mask = 0xff,
    First_generation = 0x100,
    Vttbr_vmid_shift = 48,
    // A CPU's copy of the generation while it has none: no VMID word's
    // generation part, which has the number's bits clear, equals it.
    No_generation = Vmid_mask,
  };
  enum : unsigned { Vmids = 256 };

  constexpr explicit Vmid_alloc(Unsigned64 first_generation = First_generation)
  : _generation(first_generation)
  {}

  // Installs the address space of words on the current CPU, cpu, giving it
  // a VMID of the current generation first when it has none. The slow
  // path writes the VTTBR value with each new VMID number before the VMID
  // word, under the lock. space names it for current_vm_space.
  // Before_exit: the caller returns to user mode next. Inline: a VMID of
  // the current generation needs no more than the exchange and the table
  // register, on every switch between tasks, whose caller knows its CPU.
  template <bool Before_exit = false>
  [[gnu::always_inline]] void switch_space(void const *space, Vmid_words *words, Cpu_number cpu)
  {
    Cpu_vmids &mine = per_cpu_here(_cpus, cpu);
    Unsigned64 const w = words->vmid;
    // The exchange needs atomicity against a rollover's exchange on
    // another CPU, and no ordering: whichever of the two comes first in
    // the word's own order, the rollover either reserves w for this space
    // or leaves this CPU all ones, which the slow path then mends under
    // the lock. The CPU's own copy of the generation, which a rollover
    // since leaves stale, is caught the same way.
    // A VMID word's high half can be all ones only once the generation
    // gets there: the slow path then takes a word that needs it not.
    if ((w & ~Unsigned64(Vmid_mask)) != mine.generation
        || Mword(__atomic_exchange_n(&mine.active, w, __ATOMIC_RELAXED) >> 32) == Mword(No_vmid >> 32))
      switch_space_slow(words);
    // The table value is loaded after w by its address dependency on w:
    // another CPU's slow path that gave the space w wrote the value
    // before w, so it is the one of w's number. After this CPU's own slow
    // path, program order does it.
    if (Before_exit)
      Vmid_hw::write_vttbr_before_exit(&words->vttbr, Mword(w));
    else
      Vmid_hw::write_vttbr(&words->vttbr, Mword(w));
    mine.current_space = space;
  }

  Unsigned64 generation() const { return __atomic_load_n(&_generation, __ATOMIC_RELAXED); }
  Unsigned64 active(Cpu_number cpu) { return _cpus.cpu(cpu).active; }
  Unsigned64 reserved(Cpu_number cpu) { return _cpus.cpu(cpu).reserved; }
  void const *current_vm_space(Cpu_number cpu) { return _cpus.cpu(cpu).current_space; }

  // The one allocator of the kernel.
  static Vmid_alloc vmids;

  // Registers the per-CPU constructor of the CPUs' records: a zeroed record
  // would hold VMID word 0 instead of "no VMID".
  static void init_per_cpu() { _cpus.register_ctor(); }

#ifdef Q7_TEST_BUILD
  // Board tests: only the last number of the generation is left to give
  // out, so that the next two new spaces bring the rollover.
  void leave_one_vmid()
  {
    Spin_lock_guard guard(_lock);
    _next_vmid = Vmids - 1;
  }
#endif

private:
  struct Cpu_vmids
  {
    Unsigned64 active = No_vmid;    // VMID word in use on the CPU
    Unsigned64 reserved = No_vmid;  // the one active at the last rollover
    void const *current_space = nullptr;
    // The generation as the slow path last saw it on a CPU then online,
    // whose active word every later rollover therefore exchanges.
    Unsigned64 generation = No_generation;
  };

  bool current_generation(Unsigned64 w) const { return (w & ~Unsigned64(Vmid_mask)) == generation(); }
  bool used(unsigned n) const { return _used[n / 32] & (1u << (n % 32)); }
  void mark_used(unsigned n) { _used[n / 32] |= 1u << (n % 32); }
  bool keep_reserved(Unsigned64 *vmid);
  Unsigned64 allocate();
  void roll_over();
  bool slow_path(Unsigned64 *vmid, Unsigned64 *vttbr, Unsigned64 table_phys);
  // The part of switch_space before the table register for a space without
  // a VMID of the current generation, or after a rollover on this CPU.
  void switch_space_slow(Vmid_words *words);

  Unsigned64 _generation;
  Spin_lock_byte _lock;
  static Cpu_local<Cpu_vmids> _cpus;  // what each CPU has installed
  Unsigned32 _flush_pending = 0;   // CPUs that flush before the next new-generation VMID
  Unsigned32 _used[Vmids / 32] = {};  // numbers reserved at the last rollover
  Unsigned32 _next_vmid = 0;
};
