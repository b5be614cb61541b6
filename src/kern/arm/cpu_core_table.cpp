#include "kern/arm/cpu_core_table.h"

namespace {

// Bit 6 is the SMP/coherency enable of these cores, ACTLR bit 0 the
// broadcast of cache and TLB maintenance.
constexpr Core_setup Core_table[] = {
  { 0x410fc050, 0x41, 0x41, Core_setup::Reg::Actlr },    // Cortex-A5
  { 0x410fc070, 0x40, 0x40, Core_setup::Reg::Actlr },    // Cortex-A7
  { 0x410fc090, 0x41, 0x41, Core_setup::Reg::Actlr },    // Cortex-A9
  { 0x410fc0d0, 0x41, 0x41, Core_setup::Reg::Actlr },    // Cortex-A12
  { 0x410fc0e0, 0x41, 0x41, Core_setup::Reg::Actlr },    // Cortex-A17
  { 0x410fc0f0, 0x41, 0x41, Core_setup::Reg::Actlr },    // Cortex-A15
  { 0x410fd040, 0x40, 0x40, Core_setup::Reg::Cpuectlr }, // Cortex-A35
  { 0x410fd030, 0x40, 0x40, Core_setup::Reg::Cpuectlr }, // Cortex-A53
  { 0x410fd070, 0x40, 0x40, Core_setup::Reg::Cpuectlr }, // Cortex-A57
  { 0x410fd080, 0x40, 0x40, Core_setup::Reg::Cpuectlr }, // Cortex-A72
};

}

Core_setup const *find_core_setup(Mword midr)
{
  for (auto const &c : Core_table)
    if ((midr & Core_midr_mask) == c.midr_value)
      return &c;
  return nullptr;
}

Unsigned64 core_setup_value(Core_setup const &c, Unsigned64 current, bool *changed)
{
  Unsigned64 kept = current & c.mask;
  *changed = kept != c.value;
  return *changed ? (kept | c.value) : current;
}
