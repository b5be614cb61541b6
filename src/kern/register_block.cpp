// The kernel's one register block, whatever its variant.

#include "kern/register_block.h"

#include "kern/assert.h"
#include "types/placement_new.h"

namespace {

// All variants are built in storage, which is sized for Register_block_64, so a variant that grows
// a field of its own must fail here rather than overrun it.
static_assert(sizeof(Register_block_native) == sizeof(Register_block_64));
static_assert(sizeof(Register_block_16) == sizeof(Register_block_64));
static_assert(sizeof(Register_block_32) == sizeof(Register_block_64));

alignas(Register_block_64) unsigned char storage[sizeof(Register_block_64)];
Register_block *current;

}

Register_block *register_block_construct(Address base, unsigned shift)
{
  // Each call builds in the same bytes, so a second one replaces the block that earlier pointers
  // name.
  switch (shift)
    {
    case 0: current = new (storage) Register_block_native(base); break;
    case 1: current = new (storage) Register_block_16(base); break;
    case 2: current = new (storage) Register_block_32(base); break;
    case 3: current = new (storage) Register_block_64(base); break;
    default: assert(shift <= 3);
    }
  return current;
}

Register_block *register_block_current()
{
  assert(current);
  return current;
}
