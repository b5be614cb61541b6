#pragma once
// How a signal's default action ends the program on the board: the report
// through the error printer at "FATAL: ", the stack read through the map,
// the backtrace service of the environment, and the C library's exit.

#include "signal_objects.h"

namespace Rilo {

// What the threads' handlers take from the loader: trampoline, binary
// name and the end above.
Signal_setup board_signal_setup(Loader_map &map);

// How the loader ends the program for it (a signal, the backtrace
// service's exit): its thread stopped first.
void (*board_end())(int);

}
