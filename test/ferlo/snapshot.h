#pragma once
// The file the unwinding fixture writes: its registers at one point three
// calls deep, and its stack from there up to the stack's top.

#include <stdint.h>

enum { Snapshot_magic = 0x53533751 }; /* "Q7SS" */

struct Snapshot_header
{
  uint32_t magic;
  uint32_t regs[16];
  uint32_t stack_start;
  uint32_t stack_size;
};
