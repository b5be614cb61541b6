#pragma once
// The frame a signal handler runs on: the thread's registers, its mask,
// the signal's information and the thread's message registers, laid out
// as the C library's user context so that the handler can read and change
// them.

#include <cstdint>

#include "signal_state.h"

namespace Rilo {

enum : std::uint32_t
{
  Frame_bytes = 1264,
  Frame_error = 24,
  Frame_regs = 32,    // r0 to r14
  Frame_pc = 92,
  Frame_cpsr = 96,
  Frame_fault = 100,
  Frame_mask = 104,
  Frame_info = 624,
  Frame_utcb = 752,
  Info_bytes = 128,
  Utcb_saved_bytes = 512,
};

struct Frame_contents
{
  std::uint32_t const *state;   // the 22-word exception state
  std::uint32_t error;          // the exception's error word, 0 for a sent signal
  std::uint32_t fault;
  Sigset mask;                  // before the delivery
  std::uint32_t const *info;    // 128 bytes
  void const *utcb;             // the saved message registers
};

// Fills the written bytes of frame; the others are left as they are.
void write_frame(unsigned char *frame, Frame_contents const &c);

// Takes the registers, the mask (never holding 9 or 19) and the saved
// message registers back out of frame; the rest of state stays.
void read_frame(unsigned char const *frame, std::uint32_t *state, Sigset *mask, void *utcb);

}
