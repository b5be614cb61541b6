#pragma once
// The opcodes of the interrupt-controller protocol (label -1), which the
// machine's controller object and the one-pin objects answer alike.

#include "types/types.h"

struct Icu_protocol
{
  enum Opcode : Mword
  {
    Op_bind = 0,
    Op_unbind = 1,
    Op_info = 2,
    Op_msi_info = 3,
    Op_unmask = 4,
    Op_mask = 5,
    Op_set_mode = 6,
  };
};
