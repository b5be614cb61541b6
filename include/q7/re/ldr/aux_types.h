#pragma once
// The aux-vector entries a started program finds above its environment: the
// ones the C library reads, and the system's own three, which hand over the
// aux record, the environment record and the KIP.

#include <cstdint>

namespace Ldr {

enum Aux_type : std::uint32_t
{
  At_null = 0,
  At_phdr = 3,
  At_phent = 4,
  At_phnum = 5,
  At_pagesz = 6,
  At_base = 7,
  At_entry = 9,
  At_uid = 11,
  At_euid = 12,
  At_gid = 13,
  At_egid = 14,
  At_hwcap = 16,
  At_q7_aux = 240,
  At_q7_env = 241,
  At_q7_kip = 242,
};

enum : std::uint32_t
{
  // The size of one ELF32 program header, which AT_PHENT names.
  Phdr_size = 32,
  // VFP and VFPv3: with them the C library's setjmp keeps d8-d15.
  Hwcap_vfp = 1 << 6,
  Hwcap_vfpv3 = 1 << 13,
};

} // namespace Ldr
