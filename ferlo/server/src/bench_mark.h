#pragma once
// The benchmark build counts the instructions from a backtrace request's
// arrival to the exit request that ends its program, the first time (the
// file opened, mapped and its line information read) and the second; the
// others count nothing.

namespace Ferlo {

// A request arrived.
void note_request();
// The stack is printed, the exit request goes next.
void print_request_figure();

}
