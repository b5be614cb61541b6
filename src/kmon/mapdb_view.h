#pragma once
// "m": the mapping tree of a physical frame, every mapping derived from it
// with its space, virtual address and depth, level by level of page size.

void kmon_init_mapdb_view();
