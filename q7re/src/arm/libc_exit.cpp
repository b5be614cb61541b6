// The end of a program: it reports the status to the program's parent; a
// program in the root task's place has nobody to report to: it says its
// status on the log. Either way the thread then waits for ever.

#include "q7/libc_backends.h"
#include "q7/log.h"
#include "q7/out_stream.h"
#include "q7/re/parent.h"
#include "q7/re/program_env.h"
#include "q7/sleep.h"

extern "C" void q7_libc_exit(int status)
{
  Vorq::Env const *env = vorq_program_env();
  if (env && Q7::Cap(env->parent).is_valid())
    // The parent tears the program down instead of answering.
    Vorq::signal_parent_exit(Q7::Cap(env->parent), status);
  else
    {
      Q7::Log_out_stream log{ Q7::Cap(Q7_KERNEL_LOG_CAP) };
      log << "exited with status " << status << "\n";
    }
  q7_block_forever();
}
