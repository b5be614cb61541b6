/*
 * Converts between the exception state and the byte layout of the signal frame. write_frame and
 * read_frame must agree on the offsets, since what the handler changes goes back into the thread's
 * state. The error, fault and info fields are only written, so a handler's changes to them are not
 * read back.
 */
#include "signal_frame.h"

#include <cstring>

#include "fault_report.h"

namespace Rilo {

namespace {

enum : unsigned { Frame_reg_count = 15 };

void put(unsigned char *frame, std::uint32_t at, std::uint32_t value)
{
  // memcpy lets the frame pointer have any alignment.
  std::memcpy(frame + at, &value, sizeof value);
}

std::uint32_t get(unsigned char const *frame, std::uint32_t at)
{
  std::uint32_t v;
  std::memcpy(&v, frame + at, sizeof v);
  return v;
}

// r0 to r12, then sp and lr, as the frame holds them.
unsigned state_word(unsigned reg)
{
  return reg < 13 ? Exc_r0 + reg : (reg == 13 ? Exc_sp : Exc_lr);
}

}

void write_frame(unsigned char *frame, Frame_contents const &c)
{
  put(frame, 20, 0);
  put(frame, Frame_error, c.error);
  put(frame, 28, 0);
  // Register r lands at 32 + 4 * r: r0 at 32, sp at 84 and lr at 88, just below the pc at 92.
  for (unsigned r = 0; r < Frame_reg_count; ++r)
    put(frame, Frame_regs + 4 * r, c.state[state_word(r)]);
  put(frame, Frame_pc, c.state[Exc_pc]);
  put(frame, Frame_cpsr, c.state[Exc_cpsr]);
  put(frame, Frame_fault, c.fault);
  put(frame, Frame_mask, std::uint32_t(c.mask));
  put(frame, Frame_mask + 4, std::uint32_t(c.mask >> 32));
  std::memcpy(frame + Frame_info, c.info, Info_bytes);
  std::memcpy(frame + Frame_utcb, c.utcb, Utcb_saved_bytes);
}

void read_frame(unsigned char const *frame, std::uint32_t *state, Sigset *mask, void *utcb)
{
  for (unsigned r = 0; r < Frame_reg_count; ++r)
    state[state_word(r)] = get(frame, Frame_regs + 4 * r);
  state[Exc_pc] = get(frame, Frame_pc);
  state[Exc_cpsr] = get(frame, Frame_cpsr);
  // The handler may have written anything: 9 and 19 stay deliverable.
  *mask = (Sigset(get(frame, Frame_mask + 4)) << 32 | get(frame, Frame_mask)) & ~Unblockable;
  std::memcpy(utcb, frame + Frame_utcb, Utcb_saved_bytes);
}

}
