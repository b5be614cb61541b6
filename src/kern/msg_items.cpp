#include "kern/msg_items.h"

namespace Msg_items {

namespace {

enum : Mword
{
  Fpage_type_shift = 4,
  Fpage_type_mask = 3,
  Fpage_obj_type = 3u << Fpage_type_shift,
  Slot_base_mask = 0xfffff000,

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

Rcv_cursor::Rcv_cursor(Mword const *utcb, Kind k) : _utcb(utcb)
{
  unsigned const i = (utcb[Br0_word] >> (unsigned(k) * Br0_index_bits)) & Br0_index_mask;
  parse(Br0_word + 1 + i);
}

// A buffer is valid only with its map bit and only when all its words lie
// before the IPC error word.
void Rcv_cursor::parse(unsigned at)
{
  _at = 0;
  if (at >= Br_limit)
    return;
  Mword const c = _utcb[at];
  if (!(c & Buf_valid))
    return;
  unsigned words = (c & Buf_small) ? 1 : 2;
  if (c & Buf_task)
    ++words;
  if (at + words > Br_limit)
    return;
  _at = at;
  _words = words;
}

Mword Rcv_cursor::window() const
{
  Mword const c = control();
  if (c & Buf_small)
    return (c & Slot_base_mask) | Fpage_obj_type;
  return _utcb[_at + 1];
}

void Rcv_cursor::advance()
{
  if (_at)
    parse(_at + _words);
}

bool kind_of_fpage(Mword fpage, Kind *k)
{
  Mword const t = (fpage >> Fpage_type_shift) & Fpage_type_mask;
  if (!t)
    return false;
  *k = Kind(t - 1);
  return true;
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
