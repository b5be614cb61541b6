#include "kern/msg_items.h"

namespace Msg_items {

namespace {

enum : Mword
{
  Psr_mode_mask = 0x1f,
  Psr_usr = 0x10,
  Psr_sys = 0x1f,
  Psr_thumb = 1u << 5,
  Psr_jazelle = 1u << 24,
  Psr_it_mask = (3u << 25) | (0x3fu << 10),
};

// Modes a guest may be resumed in: usr, fiq, irq, svc, abt, und, sys.
bool guest_mode(Mword mode)
{
  switch (mode)
    {
    case 0x10: case 0x11: case 0x12: case 0x13: case 0x17: case 0x1b: case 0x1f:
      return true;
    default:
      return false;
    }
}

}

// A plain thread resumes in user mode whatever the reply says; a guest in
// one of its modes, never in HYP or monitor mode. The Jazelle bit and
// IT bits outside Thumb state would resume the thread in a state the
// architecture leaves unpredictable, so they are dropped.
Mword sanitised_psr(Mword psr, bool tge)
{
  psr &= ~Mword(Psr_jazelle);
  if (!(psr & Psr_thumb))
    psr &= ~Mword(Psr_it_mask);
  Mword const mode = psr & Psr_mode_mask;
  if (tge)
    return (psr & ~Mword(Psr_mode_mask)) | Psr_usr;
  if (!guest_mode(mode))
    return (psr & ~Mword(Psr_mode_mask)) | Psr_sys;
  return psr;
}

}
