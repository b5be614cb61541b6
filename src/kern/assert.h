#pragma once
// Kernel assertions: a broken invariant stops the system with the expression
// text, the source path and the return address of the failing code.

#include "kern/panic.h"

#undef assert
#define assert(expr)                                                           \
  do {                                                                         \
    if (__builtin_expect(!(expr), 0))                                          \
      kernel_assert_failed(#expr, __FILE__, __LINE__,                          \
                           __builtin_return_address(0));                       \
  } while (0)

// An assertion reported in the words the kernel has always used for its
// invariant, where the code reaches the same condition through other names.
#define assert_text(expr, text)                                                \
  do {                                                                         \
    if (__builtin_expect(!(expr), 0))                                          \
      kernel_assert_failed(text, __FILE__, __LINE__,                           \
                           __builtin_return_address(0));                       \
  } while (0)
