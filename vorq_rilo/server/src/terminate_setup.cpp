#include "terminate_setup.h"

#include <exception>

#include "q7/terminate_handlers.h"

namespace Rilo {

// The loader's exceptions are those of the runtime, with their text in the
// class: the handler without a backtrace area reads them.
void install_terminate_handler()
{
  std::set_terminate(std::Q7::terminate_handler_no_exc_backtrace);
}

}
