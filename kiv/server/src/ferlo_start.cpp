#include "ferlo_start.h"

#include "app_task.h"
#include "loader.h"
#include "object_pool.h"
#include "q7/out_stream.h"
#include "q7/protocols.h"
#include "q7/runtime_error.h"
#include "start_state.h"

namespace Kiv {

namespace {

char const Ferlo_path[] = "rom/ferlo";
char const Service_name[] = "ferlo";

struct Runs
{
  Object_pool *pool;
  Q7::Cap service;
  unsigned left;
} runs;

// A gate bound to nothing yet: the backtrace server binds it to its own
// thread, and a request sent before that waits for it.
Q7::Cap new_gate(Object_pool *pool, q7_utcb *u)
{
  Q7::Cap const slot = pool->slots()->alloc();
  if (!slot.is_valid())
    throw Q7::Out_of_memory();
  u->mr[0] = Q7_FACTORY_GATE;
  u->mr[1] = Q7_FACTORY_ARG_WORD;
  u->mr[2] = 0;
  u->br[0] = 0;
  u->br[1] = slot.cap() | Q7_ITEM_RCV_CAP;
  q7_msgtag_t const r = Q7::call(Q7::Cap(kiv_env.factory), q7_msgtag(Q7_PROTO_FACTORY, 3, 0, 0), u).tag;
  if (long e = Q7::reply_failure(r, u))
    Q7::throw_error_code(e, "creating the backtrace service's gate");
  return slot;
}

void next_run();

void start_run()
{
  --runs.left;
  Start_options const &o = start_state.options;
  Extra_caps const caps{ runs.service, Text{}, Q7::Cap() };
  Loader::start(runs.pool, o.init_program, o.init_arguments, caps)->on_exit(next_run);
}

// After an exit, inside the loop: a failure is said, and the root task
// goes on serving.
void next_run()
{
  if (!runs.left)
    return;
  try
    {
      start_run();
    }
  catch (Q7::Runtime_error const &e)
    {
      Q7::print_exception(Q7::err, e);
    }
}

}

void start_with_ferlo(Object_pool *pool, unsigned count)
{
  Q7::Cap const gate = new_gate(pool, q7_current_utcb());
  Extra_caps const caps{ Q7::Cap(), Text{ Service_name, sizeof Service_name - 1 }, gate };
  Loader::start(pool, Text{ Ferlo_path, sizeof Ferlo_path - 1 }, Text{}, caps);
  runs = Runs{ pool, gate, count };
  if (runs.left)
    start_run();
}

}
