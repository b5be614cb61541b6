#pragma once
// Building and reading the words of a stub's message.

#include <stdint.h>

#include "q7/ipc.h"

namespace Vorq {

// A 64-bit value at message word i (even), low word first.
inline void put64(q7_utcb *u, unsigned i, uint64_t v)
{
  u->mr[i] = q7_umword_t(v);
  u->mr[i + 1] = q7_umword_t(v >> 32);
}

inline uint64_t get64(q7_utcb const *u, unsigned i)
{
  return u->mr[i] | (uint64_t(u->mr[i + 1]) << 32);
}

// A capability as the send item at message words i and i + 1.
inline void put_cap_item(q7_utcb *u, unsigned i, Q7::Cap c)
{
  u->mr[i] = q7_cap_item_control(c.cap());
  u->mr[i + 1] = q7_cap_item_fpage(c.cap());
}

// The end of a stub's call: no receive items unless the stub sets them.
inline void no_receive_items(q7_utcb *u)
{
  u->br[0] = 0;
  u->br[1] = 0;
}

}
