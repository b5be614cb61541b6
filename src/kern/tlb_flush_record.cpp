#include "kern/tlb_flush_record.h"

#include "kern/space.h"

void Tlb_flush_record::add(Mem_space *m)
{
  Space *const s = Space::of(m);
  for (unsigned i = 0; i < _count; ++i)
    if (_spaces[i] == s)
      return;

  if (_count == Max_spaces)
    {
      _overflow = true;
      return;
    }
  s->inc_ref();
  _spaces[_count++] = s;
}

// Without overflow each recorded space with a VMID is flushed by its VMID;
// a space without one has no cached translations.
void Tlb_flush_record::flush()
{
  if (_overflow)
    Mem_space_hw::flush_all_guests();
  else
    for (unsigned i = 0; i < _count; ++i)
      _spaces[i]->tlb_flush();

  for (unsigned i = 0; i < _count; ++i)
    if (_spaces[i]->dec_ref())
      delete _spaces[i];
}
