#pragma once
// One line per frame of a backtrace:
//   #<n> 0x<run-time address> = 0x<link-time address>@<file>: <function> at <file>:<line>

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "elf_image.h"

// The function of image that holds ip (a run-time address; the file is
// mapped from offset mapoff at segbase) and ip's offset in it; 0 or an
// error. libunwind's lookup in the symbol table, or a test's.
using Proc_name_lookup = int (*)(Elf_image *image, unsigned long segbase, unsigned long mapoff,
                                 uintptr_t ip, char *buf, size_t buf_len, uintptr_t *offset);

struct Frame_record
{
  int number;
  Elf_image *image;          // or null
  uint32_t start;            // of the region, see find_backing_region
  uint32_t offset;           // the region's file offset
  char name[256];            // the region's, empty for none
  uint32_t link_address;     // of the region's start in the file
  // 1 for a caller's frame: its pc is the return address, and the call
  // before it is what the function and line are looked up for (a call
  // that never returns may end its function, and the return address then
  // is the next one's first). The lines show the frame's own address.
  uint32_t call_offset;
  FILE *out;
  Proc_name_lookup proc_name;
};

// Prints the line of the frame data (a Frame_record) at link-time address
// pc, with the file and line and function when known, and counts the frame;
// answers 1, which also stops libbacktrace after the innermost location.
int print_frame(void *data, uintptr_t pc, char const *file, int line, char const *function);
