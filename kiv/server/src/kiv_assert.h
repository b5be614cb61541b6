#pragma once
// The root task's assertions: a failed one prints where it failed, in the
// standard library's words, and ends the root task.

namespace Kiv {

[[noreturn]] void assertion_failed(char const *file, unsigned line, char const *function,
                                   char const *expression);

}

// file is the source's name as the message shows it, without its extension.
#define KIV_ASSERT(file, expr) \
  ((expr) ? void(0) : ::Kiv::assertion_failed(file, __LINE__, __PRETTY_FUNCTION__, #expr))
