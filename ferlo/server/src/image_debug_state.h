#pragma once
// File and line of an address from an image's DWARF line information,
// through libbacktrace's reader over the mapped sections.

#include "frame_printer.h"

// The image's libbacktrace state, its DWARF read on first use and kept;
// null when there is no memory for it.
backtrace_state *image_debug_state(Elf_image *image);

// Prints frame f at link-time address pc with its function, file and line
// from the image's line information; 1 when a line was printed.
int print_frame_line(Elf_image *image, uintptr_t pc, Frame_record *f);
