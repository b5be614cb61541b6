#pragma once
// What the root task reads of the kernel info page: its memory
// descriptors, its feature strings and the boot loader's pointer.

#include <cstdint>

#include "page_alloc.h"

namespace Kiv {

struct Mem_desc
{
  enum Type : unsigned { Conventional = 1, Bootloader = 14 };

  unsigned type;
  unsigned sub_type;
  bool is_virtual;
  Addr start;   // first byte
  Addr last;    // last byte
};

class Kip_view
{
public:
  enum : unsigned { Size = 4096, User_ptr = 0xe0 };

  explicit Kip_view(unsigned char const *kip) : _kip(kip) {}

  unsigned mem_desc_count() const;
  // Descriptor i, for i below mem_desc_count().
  Mem_desc mem_desc(unsigned i) const;
  std::uint32_t user_ptr() const { return word(User_ptr); }
  unsigned char const *base() const { return _kip; }

private:
  std::uint32_t word(unsigned offset) const;

  unsigned char const *_kip;
};

}

// Whether name is one of the KIP's feature strings: the strings behind the
// banner up to an empty one.
bool q7_kip_feature(Kiv::Kip_view const &kip, char const *name);
