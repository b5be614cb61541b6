// The C library's heap and end of a program: a heap in the program's own
// image (its pages come from its pager on first touch), and an end that
// reports the status to the program's parent; a program in the root
// task's place has nobody to report to: it says its status on the log.
// Either way the thread then waits for ever. Its output, thread pointer,
// clock and sleep are libc_base_backends.cpp's.

#include "q7/libc_backends.h"
#include "q7/log.h"
#include "q7/out_stream.h"
#include "q7/re/parent.h"
#include "q7/re/program_env.h"
#include "q7/sleep.h"
#include "static_heap.h"

#include <time.h>

// The runtime and the C library exchange records in one layout, musl's,
// whose time is 64 bits wide (the toolchain's own C library's is not).
static_assert(sizeof(struct timespec) == 16, "the runtime is compiled over musl's headers");

namespace {

enum : unsigned long
{
  Heap_bytes = Vorq::Static_heap::Max_pages * Vorq::Static_heap::Page,
};

alignas(Vorq::Static_heap::Page) unsigned char heap_area[Heap_bytes];
constinit Vorq::Static_heap heap(heap_area, Heap_bytes);

}

extern "C" unsigned long q7_libc_heap_brk(unsigned long end)
{
  return heap.brk(end);
}

extern "C" long q7_libc_heap_map(unsigned long length)
{
  return heap.map(length);
}

extern "C" long q7_libc_heap_unmap(unsigned long address, unsigned long length)
{
  return heap.unmap(address, length);
}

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
