/*
 * Scales kernel memory with RAM, up to a fixed cap.
 */
#include "kern/kmem_default_size.h"

namespace {

enum : Mword
{
  Default_kmem_percent = 8,
  Default_kmem_max = 0x3c00000,  // 60 MiB
};

}

Mword kmem_default_size(Mword ram)
{
  // Dividing before multiplying keeps the intermediate product below ram, so it cannot overflow.
  Mword const size = (ram / 100) * Default_kmem_percent;
  return size < Default_kmem_max ? size : Mword(Default_kmem_max);
}
