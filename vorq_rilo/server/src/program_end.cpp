/*
 * When the loader ends the program, the code is 128 plus the signal number, 139 for signal 11;
 * only a request answered with 0 leaves the ending to the backtrace service. The returns after
 * ops.exit matter where it comes back.
 */
#include "program_end.h"

namespace Rilo {

void end_program(Program_end_ops &ops, Fatal_signal const &sig, std::uint32_t const *state)
{
  int const code = Signal_exit_base + sig.signo;
  if (default_action(sig.signo) != Default_action::Fatal) {
    ops.exit(code);
    return;
  }
  report_fatal(ops.report(), ops.stack(), sig, state);
  if (!state) {
    ops.exit(code);
    return;
  }
  std::uint32_t service;
  if (!ops.backtrace_service(&service)) {
    report_no_backtrace(ops.report());
    ops.exit(code);
    return;
  }
  // Accepted: the service reads the stack and then ends the program itself.
  if (long const r = ops.request_backtrace(state); r != 0) {
    report_backtrace_refused(ops.report(), service, r);
    ops.exit(code);
  }
}

}
