#pragma once
// The first word of a page-fault message: the fault address rounded down
// to 8 bytes, with bit 0 for a translation fault (nothing mapped), bit 1
// for a write and bit 2 for an instruction fetch.

#include "types/types.h"

Mword page_fault_word(Address pfa, Mword hsr);
