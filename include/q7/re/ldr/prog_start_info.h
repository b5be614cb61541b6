#pragma once
// What loading a program decided for its start: where its stack, kernel
// info page and entry are, and what its start-up finds in the aux vector.

#include <stdint.h>

namespace Ldr {

struct Prog_start_info
{
  enum : uint32_t
  {
    Choose_base = 0xffffffff,    // pie_base: the loader picks the load bias
    Default_ex_regs_flags = 0x01000000,
  };

  uint32_t dyn_entry = 0;        // the program's own entry under an interpreter
  uint32_t dyn_phdr = 0;         // its program headers in its memory
  uint32_t dyn_phnum = 0;
  uint32_t interp_base = 0;
  uint32_t image_base = 0xffffffff;
  uint32_t loader_flags = 0;
  uint32_t debug_level = 2;
  uint32_t ex_regs_flags = Default_ex_regs_flags;
  uint32_t pie_base = Choose_base;
  uint32_t entry = 0;
  uint32_t kip_address = 0;
  uint32_t stack_addr = 0;
  uint32_t stack_size = 0;
  // The starter's capability of the program's backtrace service; 0: none.
  uint32_t dbg_events = 0;
  uint32_t utcb_area_start = 0xb3000000;
  uint8_t utcb_area_order = 12;
  // Where a position-independent program's area is searched from.
  uint32_t pie_search_start = 0x70000000;
  // Every segment a private writable copy, the text too.
  bool copy_segments = false;

  uint32_t stack_top() const { return stack_addr + stack_size; }
};

}
