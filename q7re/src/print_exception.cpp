// Printing an error on a stream.

#include "q7/out_stream.h"
#include "q7/runtime_error.h"

namespace Q7 {

// Writes the error's two texts and a fixed ending as one line, or nothing when the stream is null.
void print_exception(Out_stream *s, Runtime_error const &e)
{
  if (!s)
    return;
  s->put_string("Exception: ");
  s->put_string(e.str());
  s->put_string(": ");
  s->put_string(e.extra_str());
  s->put_string(": ");
  s->put_string("backtrace ...\n");
}

}
