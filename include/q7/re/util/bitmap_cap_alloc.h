#pragma once
// Capability slots from a bitmap, one bit per slot: the allocator of the
// programs that count no holders (the root task, the loader). Bits are set
// and cleared atomically; the search starts where the last one ended.

#include <cstdint>

#include "q7/cap_alloc.h"

namespace Vorq::Util {

class Cap_alloc final : public Vorq::Cap_alloc
{
public:
  // size slots, the first of which is slot index bias; bits holds
  // size / 32 words, all zero.
  Cap_alloc(std::uint32_t *bits, unsigned size, unsigned bias)
  : _bits(bits), _size(size), _bias(bias)
  {}

  Q7::Cap alloc() override;
  void take(Q7::Cap) override {}
  // Releases a slot of this allocator, first unmapping it from task when
  // task is valid; other capabilities are left alone. A slot that is not
  // taken stops the program.
  void free(Q7::Cap c, Q7::Cap task, q7_umword_t unmap_flags) override;
  bool release(Q7::Cap c, Q7::Cap task, q7_umword_t unmap_flags) override;

  // Whether c names a slot of this allocator.
  bool owns(Q7::Cap c) const;
  bool is_allocated(unsigned index) const;

private:
  bool try_take(unsigned i);

  std::uint32_t *_bits;
  unsigned _size;
  unsigned _bias;
  unsigned _hint = 0;
};

}
