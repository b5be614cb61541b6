/* A position-independent main program: it says where the loader placed it
 * and ends with 4. */

#include "bare_io.h"

_Noreturn void bare_main(uint32_t const *stack, uint32_t self)
{
  bare_print_hex("pie_program: loaded at ", self);
  bare_exit(stack, 4);
}
