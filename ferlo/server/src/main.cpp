// The backtrace server: takes the backtrace requests of the loaders whose
// programs die of a fatal signal, answers each at once, and from its
// loop's timeout queue prints the dying thread's stack and ends the
// program.

#include "bench_mark.h"
#include "ferlo_server.h"
#include "q7/re/program_env.h"
#include "q7/re/util/registry_server.h"
#include "stack_printer.h"

namespace {

// The receive items of the loop: capabilities mapped into its slots.
enum : q7_umword_t { Rcv_item_flags = 4 };

// The loop shows the benchmark build every request before its object.
struct Loop_hooks : Vorq::Util::Br_manager_timeout_hooks
{
  using Br_manager_timeout_hooks::Br_manager_timeout_hooks;
  void trace_request(q7_ipc_result const &) const { Ferlo::note_request(); }
};

Backtrace_request_list requests;
Vorq::Util::Registry_server<Loop_hooks> server(vorq_program_env(), Rcv_item_flags);
Backtrace_request_runner runner(&requests, print_stack);

}

int main()
{
  Ferlo_server ferlo(&requests, &runner);
  // Without the named capability the server never receives anything;
  // there is nobody to tell.
  server.registry()->register_object_by_name(&ferlo, "ferlo");
  server.loop(q7_current_utcb());
}
