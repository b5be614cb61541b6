#pragma once
/* Output and exit for the position-independent test programs, which run
 * without a C library: log writes and the exit signal to the parent, over
 * the runtime's system-call binding. */

#include <stdint.h>

void bare_print(char const *text);
void bare_print_hex(char const *name, uint32_t value);
/* The value of aux type in the vector behind the entry stack, or 0. */
uint32_t bare_aux(uint32_t const *stack, uint32_t type);
_Noreturn void bare_exit(uint32_t const *stack, int status);
