#pragma once
// A page fault's message to the thread's pager as the fault keeps it on
// its kernel stack: the frame of the call, and the UTCB words the message
// takes over while it is out, its first two words and the three buffer
// registers its answer's map item needs. Whoever ends the fault's call
// gives them back: the fault on its way back in the kernel, or a pager's
// answer that sends the thread to user mode at once.

#include "types/types.h"

struct Page_fault_msg
{
  enum : Mword
  {
    Tag = 0xfffe0002,            // label -2, two words
    Frame_words = 5,
    Utcb_br0 = 0x100 / sizeof(Mword),
    Buffer_words = 3,
  };

  // The frame of a call of tag through selector with label and no
  // timeouts, as the system call's registers hold it from r0 on.
  Page_fault_msg(Mword tag, Mword selector, Mword label) : frame{ tag, 0, selector, 0, label } {}

  // Takes the words over in utcb: the buffers become br, the first two
  // words w0 and w1.
  void take(Mword *utcb, Mword const (&br_msg)[Buffer_words], Mword w0, Mword w1)
  {
    for (unsigned i = 0; i < Buffer_words; ++i)
      {
        br[i] = utcb[Utcb_br0 + i];
        utcb[Utcb_br0 + i] = br_msg[i];
      }
    mr[0] = utcb[0];
    mr[1] = utcb[1];
    utcb[0] = w0;
    utcb[1] = w1;
  }

  // The message whose frame frame is.
  static Page_fault_msg *of(Mword *frame) { return reinterpret_cast<Page_fault_msg *>(frame); }

  // Gives them back to utcb, the buffers first, as the answer left it.
  void give_back(Mword *utcb) const
  {
    for (unsigned i = 0; i < Buffer_words; ++i)
      utcb[Utcb_br0 + i] = br[i];
    utcb[0] = mr[0];
    utcb[1] = mr[1];
  }

  Mword frame[Frame_words];
  Mword mr[2];
  Mword br[Buffer_words];
};

static_assert(__builtin_offsetof(Page_fault_msg, frame) == 0);
