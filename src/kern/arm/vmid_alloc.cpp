#include "kern/arm/vmid_alloc.h"

#include "kern/assert.h"
#include "kern/cpu_lock.h"

Vmid_alloc Vmid_alloc::vmids;
PER_CPU_DATA Cpu_local<Vmid_alloc::Cpu_vmids> Vmid_alloc::_cpus;

// Moves *vmid into the current generation when its number was reserved for
// it at the last rollover; returns whether it was.
bool Vmid_alloc::keep_reserved(Unsigned64 *vmid)
{
  Unsigned64 old = *vmid;
  if (old == No_vmid || !used(old & Vmid_mask))
    return false;

  Unsigned64 renewed = generation() | (old & Vmid_mask);
  bool matched = false;
  for (Cpu_number c = 0; c < Cpu_max; ++c)
    if (cpu_online(c) && _cpus.cpu(c).reserved == old)
      {
        _cpus.cpu(c).reserved = renewed;
        matched = true;
      }
  if (matched)
    *vmid = renewed;
  return matched;
}

// Starts a new generation: the VMIDs active now stay reserved for their
// spaces, every online CPU flushes once before using the new generation.
void Vmid_alloc::roll_over()
{
  Unsigned64 g = __atomic_add_fetch(&_generation, Generation_step, __ATOMIC_SEQ_CST);
  // A VMID word must never be all ones.
  if (g == ~Unsigned64(Vmid_mask))
    __atomic_add_fetch(&_generation, Generation_step, __ATOMIC_SEQ_CST);

  for (Unsigned32 &w : _used)
    w = 0;
  _next_vmid = 0;

  Unsigned32 online = 0;
  for (Cpu_number c = 0; c < Cpu_max; ++c)
    {
      if (!cpu_online(c))
        continue;
      online |= 1u << c;
      Cpu_vmids &v = _cpus.cpu(c);
      Unsigned64 old = __atomic_exchange_n(&v.active, No_vmid, __ATOMIC_SEQ_CST);
      if (old != No_vmid)
        v.reserved = old;
      if (v.reserved != No_vmid)
        mark_used(v.reserved & Vmid_mask);
    }
  _flush_pending = online;
}

// A fresh VMID word of the current generation, rolling over when needed.
Unsigned64 Vmid_alloc::allocate()
{
  for (int round = 0; round < 2; ++round)
    {
      for (unsigned n = _next_vmid; n < Vmids; ++n)
        if (!used(n))
          {
            _next_vmid = n + 1;
            return generation() | n;
          }
      roll_over();
    }
  // At most 16 numbers are reserved after a rollover.
  assert(false);
  return No_vmid;
}

// Gives *vmid a VMID of the current generation and makes it this CPU's
// active one; returns whether this CPU must flush its TLB first.
bool Vmid_alloc::slow_path(Unsigned64 *vmid, Unsigned64 *vttbr, Unsigned64 table_phys)
{
  Cpu_lock_guard irqs;
  Spin_lock_guard guard(_lock);

  // A kept number keeps the table value too.
  if (!current_generation(*vmid) && !keep_reserved(vmid))
    {
      Unsigned64 const fresh = allocate();
      // The fast path of other CPUs reads the word without the lock and
      // the value after it: the value goes first.
      *vttbr = table_phys | ((fresh & Vmid_mask) << Vttbr_vmid_shift);
      __atomic_thread_fence(__ATOMIC_RELEASE);
      *vmid = fresh;
    }

  Cpu_number cpu = current_cpu();
  Cpu_vmids &mine = _cpus.cpu(cpu);
  __atomic_store_n(&mine.active, *vmid, __ATOMIC_SEQ_CST);
  // A CPU not yet online misses the rollovers: its fast path keeps asking here.
  mine.generation = cpu_online(cpu) ? generation() : Unsigned64(No_generation);
  Unsigned32 bit = 1u << cpu;
  if (!(_flush_pending & bit))
    return false;
  __atomic_fetch_and(&_flush_pending, ~bit, __ATOMIC_SEQ_CST);
  return true;
}

void Vmid_alloc::switch_space_slow(Vmid_words *words)
{
  if (slow_path(&words->vmid, &words->vttbr, words->table_phys))
    Vmid_hw::flush_guest_tlbs();
}
