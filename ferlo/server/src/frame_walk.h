#pragma once
// Walks the frames of a stack and prints each with its backing file,
// function and line.

#include "elf_image_cache.h"
#include "frame_printer.h"
#include "region_source.h"

// The unwinder's position in the stack.
class Frame_cursor
{
public:
  virtual ~Frame_cursor() = default;
  // The frame's pc and sp; 0 or an error.
  virtual int get_ip(uint32_t *ip) = 0;
  virtual int get_sp(uint32_t *sp) = 0;
  // To the caller's frame: above 0 when there is one, 0 at the end, or an
  // error.
  virtual int step() = 0;
};

// Prints the frame f at link-time address pc (a caller's call, just before
// its return address) from the image's line information; 1 when it
// printed the line.
using Line_printer = int (*)(Elf_image *image, uintptr_t pc, Frame_record *f);

struct Frame_sources
{
  Region_source *regions;
  Elf_image_cache *images;
  Line_printer lines;         // may be null
  Proc_name_lookup proc_name; // may be null
  FILE *out;
};

// A stack the unwinder can walk for ever (a cycle, or a wild sp that keeps
// reading garbage) ends here, so the program is always ended.
enum : int { Max_frames = 64 };

// Prints every frame from the cursor's on; answers the last step's result,
// 0 when the walk stopped at the frame cap or at a frame that repeats the
// one before (the same pc and sp).
int print_frames(Frame_cursor &c, Frame_sources const &s);
