// A dynamically linked program's runtime lives in its C library, which is
// its dynamic loader too: the loader hands over the aux vector before it
// opens the program's libraries, which it then reads and maps through the
// file layer built here.

#include "aux_vector.h"
#include "program_files.h"
#include "q7/libc_backends.h"

extern "C" void q7_libc_dynamic_start(unsigned long const *aux_vector)
{
  vorq_aux_init(reinterpret_cast<Vorq::Aux_entry const *>(aux_vector));
  Vorq::start_program_files();
}
