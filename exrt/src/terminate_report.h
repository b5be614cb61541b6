#pragma once
// What a terminate handler of the system writes before the process ends:
// where the run time called terminate and what was thrown. The exported
// handlers of exrt.so and the loader's own handler share it.

namespace Exrt {

// A readable form of an encoded type name, allocated with malloc, or null
// when there is none.
using Demangler = char *(*)(char const *encoded);

// Prints encoded names: the handlers of exrt.so run in a process that is
// already failing, where the demangler's allocations are better not made.
char *no_demangler(char const *encoded);

// Writes the report for the current exception (or its absence) to the
// standard error stream and aborts; a second entry, from this thread or
// another, only says so and aborts. caller is the handler's return address.
[[noreturn]] void report_termination(void const *caller, Demangler demangle);

}
