/*
 * Declares cache maintenance by whole lines: a range operation also affects neighbouring bytes in
 * its outer lines.
 */
#pragma once
// Whole-cache and range cache maintenance.

#include "types/types.h"

namespace Cache_maint {

Mword read_ccsidr(Mword level_selector);
void cache_clean_inv_all();
void cache_clean_all();
Mword dcache_line_size();
void cache_clean_inv_range(Address start, Address end);
void cache_inv_range(Address start, Address end);

}
