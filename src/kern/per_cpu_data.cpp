/*
 * Keeps each CPU's distance from the section to its copy, and a constructor table that
 * _early_ctors splits in two. reset must precede alloc, because a zero-initialised offset counts
 * as an existing copy.
 */
#include "kern/per_cpu_data.h"

#include <string.h>

#include "kern/kmem_alloc.h"
#include "kern/panic.h"

namespace {
enum : Mword { Min_copy = 8 };  // the smallest request Kmem_alloc takes
}

Signed32 Per_cpu_data::_offsets[Num_copies];
Per_cpu_data::Ctor_slot Per_cpu_data::_ctors[Max_ctors];
unsigned Per_cpu_data::_num_ctors;
unsigned Per_cpu_data::_early_ctors;

void Per_cpu_data::reset()
{
  for (Signed32 &o : _offsets)
    o = No_offset;
}

bool Per_cpu_data::alloc(Cpu_number cpu)
{
  if (cpu >= Num_copies || _offsets[cpu] != No_offset)
    return false;

  if (cpu == 0)
    {
      _offsets[0] = 0;
      return true;
    }

  // The copies start zeroed, not with the section's initial contents.
  Per_cpu_section const s = per_cpu_section();
  Mword const size = s.size < Min_copy ? Mword(Min_copy) : s.size;
  char *const copy = static_cast<char *>(Kmem_alloc::allocator()->alloc(size));
  if (!copy)
    return false;
  memset(copy, 0, size);
  // The subtraction may wrap: a copy 0x1000 below the section gives -0x1000, and cpu_copy's
  // addition wraps back to it.
  _offsets[cpu] = Signed32(reinterpret_cast<Address>(copy) - reinterpret_cast<Address>(s.start));
  return true;
}

void Per_cpu_data::register_ctor(Ctor ctor, void *object)
{
  if (_num_ctors == Max_ctors)
    panic("out of per_cpu_ctor_space");
  _ctors[_num_ctors++] = Ctor_slot{ctor, object};
}

void Per_cpu_data::run_ctors(Cpu_number cpu, bool early)
{
  // With 5 of 8 constructors marked early, the early run covers slots 0 to 4 and the later one 5
  // to 7.
  unsigned const first = early ? 0 : _early_ctors;
  unsigned const end = early ? _early_ctors : _num_ctors;
  for (unsigned i = first; i < end; ++i)
    _ctors[i].ctor(_ctors[i].object, cpu);
}
