#pragma once
// The HYP debug configuration: lower-mode performance-monitor, debug and
// trace-filter accesses trap; HPMN says how many event counters lower modes see.

#include "types/types.h"

enum : Mword
{
  Hdcr_hpmn_mask = 0x1f,
  Hdcr_traps = 0xf60 | 0x80000,   // TPMCR TPM TDE TDA TDOSA TDRA, TTRF
  Dfr0_pmu_version_shift = 24,
  Dfr0_pmu_version_mask = 0xf,
  Pmu_version_none = 0xf,         // no architected monitor
  Pmcr_n_shift = 11,
  Pmcr_n_mask = 0x1f,
};

// The HDCR value for a CPU with this ID_DFR0, HDCR and PMCR: HPMN from PMCR.N
// when the monitor is of version 3 or later, else as found.
inline Mword hdcr_value(Mword id_dfr0, Mword hdcr, Mword pmcr)
{
  Mword version = (id_dfr0 >> Dfr0_pmu_version_shift) & Dfr0_pmu_version_mask;
  Mword hpmn = (version == Pmu_version_none || version <= 2) ? hdcr & Hdcr_hpmn_mask
                                                             : (pmcr >> Pmcr_n_shift) & Pmcr_n_mask;
  return hpmn | Hdcr_traps;
}
