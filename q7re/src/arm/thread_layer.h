#pragma once
// The C library's thread layer on the kernel, for a program the loader
// serves.

#include "q7/libc_backends.h"
#include "q7/re/env.h"

namespace Vorq {

// The layer over env's factory, scheduler and UTCB area; env lives as long
// as the program.
q7_libc_threads const *thread_layer(Env *env);

}
