#include "per_cpu_copies.h"

#include "../kmem_alloc/kmem_test_heap.h"
#include "kern/per_cpu_data.h"

namespace {
Kmem_test::Booted *heap;  // kept for the whole run: the copies live in it
}

namespace Per_cpu_test {

// Boots the heap, registers the constructors and creates copies 0 to 16.
void All_copies::SetUp()
{
  if (_register_ctors)
    _register_ctors();
  heap = new Kmem_test::Booted(64 << 20);
  Per_cpu_data::reset();
  for (Cpu_number c = 0; c < Per_cpu_data::Num_copies; ++c)
    {
      ASSERT_TRUE(Per_cpu_data::alloc(c));
      if (c)
        Per_cpu_data::run_all_ctors(c);
    }
}

}
