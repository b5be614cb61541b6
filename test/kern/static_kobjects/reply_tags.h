#pragma once
// Request and reply tags as the tests of the static kernel objects pin them.

#include "types/types.h"

namespace Reply_tags {

enum : Mword
{
  Ok = 0,
  No_reply = 0x2000,
  No_right = 0xffff0000,       // -1
  Busy = 0xfff00000,           // -16
  Invalid = 0xffea0000,        // -22
  Range = 0xffde0000,          // -34
  No_opcode = 0xffda0000,      // -38
  No_protocol = 0xffd90000,    // -39
  Too_short = 0xfc170000,      // -1001
};

inline Mword tag(Signed32 label, Mword words, Mword items = 0)
{
  return (Mword(Unsigned16(label)) << 16) | (items << 6) | words;
}

}
