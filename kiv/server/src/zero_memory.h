#pragma once
// Zeroing memory kiv hands out or keeps for itself: a page fault waits for
// a fresh table, the start-up for the page array, and the C library's
// memset takes three to four times the instructions of these stores.

#include "page_alloc.h"

namespace Kiv {

enum : Addr { Zero_round = 1024 };

// Zeroes [a, a + n), n a multiple of Zero_round, 1 KiB a round of ten-word
// stores.
void zero_rounds(Addr a, Addr n);

// Zeroes [a, a + n); a is word-aligned, n a multiple of 4: the whole
// rounds as zero_rounds does, the rest with memset.
void zero_words(Addr a, Addr n);

}
