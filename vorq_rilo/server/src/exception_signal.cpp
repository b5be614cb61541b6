/*
 * Picks a signal, its code and its address from the exception class in err, or reports an
 * interrupt or an unhandled class without a signal.
 */
#include "exception_signal.h"

namespace Rilo {

namespace {

enum : std::uint32_t
{
  Class_shift = 26,
  Class_unknown = 0x00,
  Class_prefetch_lower = 0x20,
  Class_prefetch_same = 0x21,
  Class_data_lower = 0x24,
  Class_data_same = 0x25,
  Class_pc_alignment = 0x22,
  Class_loader_interrupt = 0x3e,
};

enum : int
{
  Sig_ill = 4,
  Sig_bus = 7,
  Sig_segv = 11,
  Ill_illopc = 1,
  Bus_adraln = 1,
  Segv_accerr = 2,
};

}

Exception_signal exception_signal(std::uint32_t err, std::uint32_t pc, std::uint32_t pfa)
{
  // The shift leaves the top six bits: err 0x94000000 gives 0x25, a segmentation fault at pfa. An
  // unknown class reports pc as its address instead.
  switch (err >> Class_shift) {
  case Class_unknown: return {Exception_signal::Signal, Sig_ill, Ill_illopc, pc};
  case Class_prefetch_lower:
  case Class_prefetch_same:
  case Class_data_lower:
  case Class_data_same: return {Exception_signal::Signal, Sig_segv, Segv_accerr, pfa};
  case Class_pc_alignment: return {Exception_signal::Signal, Sig_bus, Bus_adraln, pfa};
  case Class_loader_interrupt: return {Exception_signal::Interrupt, 0, 0, 0};
  default: return {Exception_signal::Unhandled, 0, 0, 0};
  }
}

}
