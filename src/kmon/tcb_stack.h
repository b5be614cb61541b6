#pragma once
// The kernel stack of a thread's 4-KiB block as the TCB view prints it:
// lines of (screen width - 8) / 10 words after the low 16 bits of their
// address, the five words of the user entry frame at the block's top in
// cyan, the cursor word highlighted.

#include "types/types.h"

struct Kmon_stack
{
  enum : Mword
  {
    Block_size = 4096,
    Words = Block_size / 4,
    Frame_words = 5,          // SP, ULR, KLR, PC, PSR
    Dump_from = 504,          // bytes: the dump starts at the line holding it
    Before_sp_lines = 5,
  };

  Address base;
  unsigned width;             // of the screen
  // Reads the word at a of the block: false when the page is not mapped.
  bool (*read)(Address a, Mword *v);
  // With annotate: a colour for a value, or null.
  char const *(*colour)(Mword v);
  bool annotate;

  unsigned words_per_line() const { return (width - 8) / 10; }
  unsigned bytes_per_line() const { return 4 * words_per_line(); }
  unsigned lines() const { return (Block_size + bytes_per_line() - 1) / bytes_per_line(); }
  Address line_address(unsigned line) const { return base + line * bytes_per_line(); }
  // Whether the word at a is one of the entry frame's.
  bool in_frame(Address a) const { return a >= base + Block_size - 4 * Frame_words && a < base + Block_size; }

  // One line, the word at cursor (or none: 0) highlighted, without its end.
  void print_line(unsigned line, Address cursor) const;
  // The whole block without interaction: runs of lines that are zero or
  // unreadable as one "zeros" line, and the part more than five lines
  // below the line of sp skipped.
  void print_dump(Address sp) const;
};

// The names of the entry frame's words.
char const *dbg_frame_word_name(unsigned index);
