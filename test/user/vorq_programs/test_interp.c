/* A program's interpreter of the project's own, position-independent: it
 * says what the loader handed it and starts the program. */

#include "bare_io.h"

enum { At_phdr = 3, At_phnum = 5, At_base = 7, At_entry = 9 };

_Noreturn void bare_jump(uint32_t const *stack, uint32_t entry);

_Noreturn void bare_main(uint32_t const *stack, uint32_t self)
{
  bare_print_hex("test_interp: loaded at ", self);
  bare_print_hex("test_interp: AT_BASE", bare_aux(stack, At_base));
  bare_print_hex("test_interp: AT_ENTRY", bare_aux(stack, At_entry));
  bare_print_hex("test_interp: AT_PHDR", bare_aux(stack, At_phdr));
  bare_print_hex("test_interp: AT_PHNUM", bare_aux(stack, At_phnum));
  bare_jump(stack, bare_aux(stack, At_entry));
}
