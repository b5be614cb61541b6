#pragma once
// Where a trap from a lower mode goes, by the exception class in HSR bits
// 26..31.

#include "types/types.h"

enum class Trap_route : Unsigned8
{
  Exception,       // the thread's exception handler
  Undefined,       // undefined instruction: maybe an FPU instruction, else the slow path
  Fpu_access,      // FPU access trapped by HCPTR
  Syscall,         // supervisor or hypervisor call: the system-call entry
  Prefetch_abort,  // page fault at HIFAR
  Data_abort,      // page fault at HDFAR
};

enum : Mword
{
  Hsr_ec_shift = 26,
  Hsr_il = 1u << 25,           // a 32-bit instruction trapped
  Hsr_iss_mask = 0x1ffffff,
  Ec_unknown = 0x00,
  Ec_fpu_access = 0x07,
  Ec_svc32 = 0x11,
  Ec_hvc32 = 0x12,
  Ec_svc64 = 0x15,
  Ec_hvc64 = 0x16,
  Ec_prefetch_abort_lower = 0x20,
  Ec_prefetch_abort_hyp = 0x21,
  Ec_data_abort_lower = 0x24,
  Ec_data_abort_hyp = 0x25,
};

inline Mword hsr_class(Mword hsr) { return hsr >> Hsr_ec_shift; }

// The route of a trap with syndrome hsr.
Trap_route trap_route(Mword hsr);
