/* The personality routines of the compact unwind tables, as libc.so names
 * them. Every object built with unwind tables names the routine of its
 * table entries, only so that a static link brings the unwinder in; libc.so
 * carries none. Whoever unwinds through the C library's frames, the
 * program's language run time in exrt.so or the backtrace server from
 * outside, decodes these entries with its own routines and never reaches
 * the ones here: hidden, they only answer the names inside libc.so, and a
 * call would be a fault, so they stop the program. */

#define HIDDEN __attribute__((visibility("hidden"), noreturn))

HIDDEN void __aeabi_unwind_cpp_pr0(void) { __builtin_trap(); }
HIDDEN void __aeabi_unwind_cpp_pr1(void) { __builtin_trap(); }
HIDDEN void __aeabi_unwind_cpp_pr2(void) { __builtin_trap(); }
