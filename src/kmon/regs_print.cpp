/*
 * Formats saved CPU registers and a thread's UTCB as console text through printf. Both frame
 * printers rely on print_gprs, which stops after r12 with its line open, so each must go straight
 * on with the values that complete that line. The UTCB printer instead takes its line ending from
 * the caller and passes it on to the bank printer.
 */
#include "kmon/regs_print.h"

#include <stdio.h>

#include "kern/arm/entry_frame.h"
#include "kern/arm/trap_state.h"

namespace {

typedef unsigned long ul;

enum : unsigned
{
  Mode_mask = 0x1f,
  Mode_hyp = 26,
  // The UTCB's words.
  Mrs = 63,
  Reserved_word = 63,
  Buffer_desc = 64,
  First_br = 65,
  // The second bank ends right before Error_word: 65 + 58 = 123.
  Brs = 58,
  Error_word = 123,
  Free_marker = 124,
  User_values = 125,
  Per_line = 4,
};

// n registers of a bank, Per_line to a line.
void print_bank(Mword const *w, unsigned n, char const *line_end)
{
  for (unsigned i = 0; i < n; ++i)
    {
      printf("%2u:%16lx", i, ul(w[i]));
      // A bank whose size is no multiple of four still closes its last line: with n = 58, register
      // 57 is second in its row (57 % 4 = 1) and ends it.
      fputs(i % Per_line == Per_line - 1 || i == n - 1 ? line_end : " ", stdout);
    }
}

}

void print_gprs(Mword const *r)
{
  printf(" r0 %08lx %08lx %08lx %08lx\n r4 %08lx %08lx %08lx %08lx\n r8 %08lx %08lx %08lx %08lx\nr12 %08lx ",
         ul(r[0]), ul(r[1]), ul(r[2]), ul(r[3]), ul(r[4]), ul(r[5]), ul(r[6]), ul(r[7]), ul(r[8]), ul(r[9]),
         ul(r[10]), ul(r[11]), ul(r[12]));
}

void print_entry_regs(Trap_state const *ts, Mword tpidrurw, Mword tpidruro)
{
  // The mode bits alone decide which saved sp and lr are shown: a psr ending in 0x1a gives 26, the
  // kernel's mode.
  bool const kernel = (ts->psr & Mode_mask) == Mode_hyp;
  printf("Regs (before debug entry from %s mode):\n", kernel ? "kernel" : "user");
  print_gprs(ts->r);
  // The kernel's own sp at the trap is where its frame ends.
  Mword const sp = kernel ? reinterpret_cast<Mword>(ts + 1) : ts->usp;
  Mword const lr = kernel ? ts->km_lr : ts->ulr;
  printf("%08lx %08lx %s%08lx\033[m\npsr=%08lx tpidr: urw=%08lx uro=%08lx\n", ul(sp), ul(lr), "\033[36;1m",
         ul(ts->pc), ul(ts->psr), ul(tpidrurw), ul(tpidruro));
}

void print_user_regs(Entry_frame const *f)
{
  printf("PC=%s%08lx\033[m USP=%08lx\n", "\033[33;1m", ul(f->pc), ul(f->usp));
  print_gprs(f->r);
  printf("%08lx %08lx %08lx\n", ul(f->km_lr), ul(f->pc), ul(f->psr));
}

void print_utcb(Mword const *utcb, char const *line_end)
{
  printf("Values:%s", line_end);
  print_bank(utcb, Mrs, line_end);
  printf("Reserved:    %16lx%s", ul(utcb[Reserved_word]), line_end);
  printf("Buffers: dsc=%16lx%s", ul(utcb[Buffer_desc]), line_end);
  print_bank(utcb + First_br, Brs, line_end);
  printf("Free marker: %08lx%s", ul(utcb[Free_marker]), line_end);
  printf("Error:       %16lx%s", ul(utcb[Error_word]), line_end);
  printf("User values: %16lx %16lx %16lx%s", ul(utcb[User_values]), ul(utcb[User_values + 1]),
         ul(utcb[User_values + 2]), line_end);
}
