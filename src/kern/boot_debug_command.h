#pragma once
// The debugger command of the kernel options: the text up to the first NUL
// or blank, at most Max bytes with the last of them a NUL.

#include "types/types.h"

enum : unsigned { Boot_debug_command_max = 128 };

// Copies the command from src (Boot_debug_command_max bytes, not
// necessarily ended) into dst (as many bytes), ended by a NUL.
void copy_boot_debug_command(char *dst, char const *src);
