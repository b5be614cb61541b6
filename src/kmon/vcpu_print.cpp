/*
 * Turns the state flags of a vCPU into fixed-width letters and prints its state page, either as
 * one aligned control block line or as a longer block that ends in a register dump.
 */
#include "kmon/vcpu_print.h"

#include <stdio.h>

#include "kern/arm/vcpu_state.h"
#include "kern/dump_exception.h"

namespace {

typedef unsigned long ul;

struct Flag_letter
{
  Unsigned16 flag;
  char letter;
};

// The order here is the order of the letters in the text. Five letters, '?' and the NUL take 7 of
// the 8 bytes, so the array has room for one more row; a second one needs a larger
// Vcpu_flags_text_size.
constexpr Flag_letter flag_letters[] = {
  { Q7_VCPU_F_IRQ, 'I' },
  { Q7_VCPU_F_PAGE_FAULTS, 'P' },
  { Q7_VCPU_F_EXCEPTIONS, 'E' },
  { Q7_VCPU_F_USER_MODE, 'U' },
  { Q7_VCPU_F_FPU_ENABLED, 'F' },
};

}

void vcpu_flags_text(Unsigned16 flags, char (&text)[Vcpu_flags_text_size])
{
  unsigned n = 0;
  for (Flag_letter const &f : flag_letters)
    if (flags & f.flag)
      {
        text[n++] = f.letter;
        // What is left after the loop are the bits without a letter, which the '?' test relies on.
        flags &= Unsigned16(~f.flag);
      }
  // A user wrote a bit the kernel gives no meaning.
  if (flags)
    text[n++] = '?';
  // Blanks up to the full width keep the columns after the flags in place.
  while (n < Vcpu_flags_text_size - 1)
    text[n++] = ' ';
  text[n] = '\0';
}

void print_vcpu_tcb_line(Vcpu_state const *v)
{
  char current[Vcpu_flags_text_size], saved[Vcpu_flags_text_size];
  vcpu_flags_text(v->state, current);
  vcpu_flags_text(v->saved_state, saved);
  printf("vCPU    : c=%s s=%s sf=%c e-ip=%08lx e-sp=%08lx\n", current, saved,
         v->pending & Q7_VCPU_PENDING_SENDER ? 'P' : '-', ul(v->entry_ip), ul(v->entry_sp));
}

void print_vcpu_state(Vcpu_state const *v, char const *line_end)
{
  printf("%sVcpu-state-addr: %p%s", line_end, static_cast<void const *>(v), line_end);
  printf("state: %x    saved-state:  %x  sticky: %x%s", unsigned(v->state), unsigned(v->saved_state),
         unsigned(v->pending), line_end);
  printf("entry_sp = %lx    entry_ip = %lx  sp = %lx%s", ul(v->entry_sp), ul(v->entry_ip), ul(v->user_sp), line_end);
  dump_exception(v->saved_regs());
}
