#pragma once
// The two protocols of a backtrace: the request the loader of a dying
// program sends (Dbg_events), and the loader's remote access to that
// program through which its memory is read and it is ended.

#include "q7/types.h"

namespace Vorq {

// The interface class; its type name is what the meta protocol reports.
struct Dbg_events
{
  enum : int { Protocol = 0 };
  enum : q7_umword_t { Op_backtrace = 0 };
  enum : unsigned
  {
    Request_words = 23,  // the opcode and the exception state
    Request_items = 2,   // the remote-access gate, then the region-map gate
    State_word = 1,      // the 22 words of q7_exc_regs from here on
  };
  // Each gate goes as a capability item of this control word, with the
  // read right only.
  enum : q7_umword_t { Item_control = 8, Item_rights = 4 };
};

struct Remote_access
{
  enum : int { Protocol = 0x400c };
  enum : q7_umword_t
  {
    Op_read = 0,
    Op_exit = 2,
    Width_8_bytes = 3,
  };
};

}
