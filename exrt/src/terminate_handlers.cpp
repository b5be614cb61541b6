// The two handlers a program can install. The exceptions of this system
// keep their extra text in the class itself, and no exception carries a
// backtrace area before it, so both read the text through the class: the
// variant for exceptions with a backtrace area stays for the programs that
// name it.

#include "q7/terminate_handlers.h"

#include "terminate_report.h"

namespace std::Q7 {

// Each reports its own caller: folded into one, the other would report
// itself.
[[gnu::no_icf]] void terminate_handler_exc_backtrace()
{
  Exrt::report_termination(__builtin_return_address(0), Exrt::no_demangler);
}

[[gnu::no_icf]] void terminate_handler_no_exc_backtrace()
{
  Exrt::report_termination(__builtin_return_address(0), Exrt::no_demangler);
}

}
