// The CPU lock on ARM: its operations are inline in the header, on the
// CPSR's I bit; this is the one object they are called on.

#include "kern/cpu_lock.h"

Cpu_lock cpu_lock;
