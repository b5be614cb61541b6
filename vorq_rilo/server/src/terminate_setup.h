#pragma once
// The loader's terminate handler: an exception that leaves the loader's
// code (a failed open of the program, say) is reported with its text on
// the standard error stream before the task aborts.

namespace Rilo {

void install_terminate_handler();

}
