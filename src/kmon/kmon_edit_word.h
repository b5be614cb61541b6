#pragma once
// Entering a new value for a word of memory: at most 8 hexadecimal digits
// (more are refused) and written only on Return, as the status row says.

#include "types/types.h"

// first_key is the first key typed, or 0. 1 with *value set when Return
// commits the digits typed, 0 on Escape or when nothing was typed.
int dbg_read_word_commit(Unsigned32 *value, int first_key);
