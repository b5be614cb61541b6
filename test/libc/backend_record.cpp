// The record of the back-ends' calls and of the log output's tail.

#include "backend_record.h"

Host_backend_calls backend_calls;

namespace {

constexpr unsigned Capture_size = 4096;
char capture[Capture_size + 1];
unsigned captured;

} // namespace

void backend_keep(char const *text, unsigned long length)
{
  for (unsigned long i = 0; i < length; ++i) {
    if (captured == Capture_size) {
      for (unsigned j = 1; j < Capture_size; ++j)
        capture[j - 1] = capture[j];
      --captured;
    }
    capture[captured++] = text[i];
  }
  capture[captured] = 0;
}

extern "C" {

Host_backend_calls host_backend_calls() { return backend_calls; }
char const *host_log_text() { return capture; }
void host_log_clear()
{
  captured = 0;
  capture[0] = 0;
}

} // extern "C"
