/*
 * Prints a thread's kernel stack block as rows of hexadecimal words, reading each through the
 * callback in Kmon_stack so that an unmapped page shows as dashes. print_line does one row and
 * leaves its end to the caller; print_dump walks the block with it, folding empty rows and jumping
 * ahead to the rows near the stack pointer.
 */
#include "kmon/tcb_stack.h"

#include <stdio.h>

namespace {

char const Dashes[] = "----------------";

}

char const *dbg_frame_word_name(unsigned index)
{
  static char const *const names[Kmon_stack::Frame_words] = { "SP", "ULR", "KLR", "PC", "PSR" };
  return index < Kmon_stack::Frame_words ? names[index] : "";
}

void Kmon_stack::print_line(unsigned line, Address cursor) const
{
  Address const start = line_address(line);
  printf("   %04lx ", (unsigned long)(start & 0xffff));
  for (unsigned i = 0; i < words_per_line(); ++i)
    {
      Address const a = start + 4 * i;
      Mword v;
      if (a >= base + Block_size || !read(a, &v))
        {
          printf(" %.*s", 8, Dashes);
          continue;
        }
      char const *c = "";
      if (a == cursor)
        c = "\033[33;1m";
      else if (in_frame(a))
        c = "\033[36;1m";
      else if (annotate && colour && colour(v))
        c = colour(v);
      printf(" %s%08lx%s", c, (unsigned long)v, *c ? "\033[m" : "");
    }
}

void Kmon_stack::print_dump(Address sp) const
{
  unsigned const sp_line = unsigned((sp - base) / bytes_per_line());
  bool in_zeros = false, skipped = false;
  for (unsigned line = Dump_from / bytes_per_line(); line < lines(); ++line)
    {
      bool empty = true;
      for (unsigned i = 0; i < words_per_line() && empty; ++i)
        {
          Address const a = line_address(line) + 4 * i;
          Mword v;
          empty = a >= base + Block_size || !read(a, &v) || !v;
        }
      if (empty)
        {
          if (!in_zeros)
            puts("         --- zeros ---");
          in_zeros = true;
          continue;
        }
      in_zeros = false;
      if (!skipped && line + Before_sp_lines < sp_line)
        {
          puts("         --- skipped stack below kernel SP ---");
          skipped = true;
          // One less than the target, as the loop still increments: with sp_line 100 this sets 94
          // and the dump goes on at 95.
          line = sp_line - Before_sp_lines - 1;
          continue;
        }
      print_line(line, 0);
      putchar('\n');
    }
}
