#pragma once
// The kernel info page as the debugger prints it.

struct Kip;

void kip_dump(Kip const *kip);
// The memory descriptors alone.
void kip_memory_dump(Kip const *kip);
