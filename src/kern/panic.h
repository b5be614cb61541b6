#pragma once
// The kernel's last line: panics and assertion failures never return.

extern "C" [[noreturn]] void panic(char const *fmt, ...)
  __attribute__((format(printf, 1, 2)));

extern "C" [[noreturn]] void kernel_assert_failed(char const *expr, char const *file,
                                                  unsigned line, void const *caller);

// Ends in the debugger when one is installed, else in terminate(1).
extern "C" [[noreturn]] void kernel_abort();

// A warning is one print that begins with this text; the system goes on.
#define KERNEL_WARNING_PREFIX "\n\033[31mKERNEL\033[m: Warning: "
