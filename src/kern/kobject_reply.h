#pragma once
// The reply tags of kernel objects. A failure is a tag whose label (bits 16
// to 31) is the negative error code, with no words and no items.

#include "types/types.h"

namespace Kobject_reply {

enum Error : Signed32
{
  No_right = -1,         // a right of the invoked or of a passed capability is missing
  No_memory = -12,
  Busy = -16,
  Exists = -17,
  No_type = -19,         // no such object type
  Invalid = -22,         // invalid argument
  Range = -34,           // a value out of the range the object serves
  No_opcode = -38,       // opcode not supported
  No_protocol = -39,     // protocol (label) not supported
  Msg_too_short = -1001,
  Msg_too_long = -1002,
};

enum : Mword
{
  Label_shift = 16,
  Words_mask = 0x3f,       // bits 0-5: untyped words
  Items_shift = 6,         // bits 6-11: typed items
  Items_mask = 0x3f,
  Error_flag = 1u << 15,   // the IPC failed
  No_reply_flag = 1u << 13, // a handler's result: no reply now, go on to the receive phase
};

// The tag with label and words untyped words.
inline Mword tag(Signed32 label, Mword words) { return (Mword(label) << Label_shift) | words; }

// The failure tag of e.
inline Mword error(Error e) { return tag(e, 0); }

// The untyped words of a tag.
inline Mword words(Mword tag) { return tag & Words_mask; }

// The typed items of a tag.
inline Mword items(Mword tag) { return (tag >> Items_shift) & Items_mask; }

// The signed label of a tag: the protocol of a request.
inline Signed32 label(Mword tag) { return Signed16(tag >> Label_shift); }

}
