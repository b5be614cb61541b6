#pragma once
// Unwinding another program's stack with libunwind's remote unwinder: its
// registers from the exception state, its memory through the loader's
// remote access, its unwind tables and symbols from the mapped files that
// back its regions.

#include <stdio.h>

#include "elf_image_cache.h"
#include "q7/exc_regs.h"
#include "region_source.h"
#include "remote_access.h"

// Prints the frames of the thread whose state is given to out; the state
// is the unwinder's copy of the registers (it writes to it).
void unwind_and_print(q7_exc_regs *state, Region_source &regions, Remote_read read,
                      Q7::Cap remote_access, Elf_image_cache &images, FILE *out);
