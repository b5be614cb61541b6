// Before any static constructor: a first heap from the root pager, and the
// environment record.

#include "kiv_assert.h"
#include "root_pager_client.h"
#include "start_state.h"

namespace Kiv {

Vorq::Env kiv_env;
Memory_range prestart_range;

namespace {

// The language runtime takes its emergency pool for exceptions (some 72
// KiB) from this heap while the static objects are made: without it an
// exception thrown when all RAM is handed out, Out_of_memory above all,
// finds no memory and ends the root task.
enum : unsigned { Heap_order = 17 };

enum : q7_umword_t
{
  Log_cap = 0x5000,
  Factory_cap = 0x2000,
  Scheduler_cap = 0x7000,
  Main_thread_cap = 0x3000,
};

// The first constructor of all: the static objects allocate from this heap.
__attribute__((constructor(101))) void kiv_prestart()
{
  Addr heap = 0;
  int const err = varda0_map_any_page(Pager_cap, 0, Whole_space_order, &heap, Heap_order,
                                      q7_current_utcb());
  KIV_ASSERT("kiv/server/src/main", !err);
  Addr const size = Addr(1) << Heap_order;
  page_alloc().free(heap, size, true);
  prestart_range.add(heap, heap + size);

  kiv_env.log = Log_cap;
  kiv_env.factory = Factory_cap;
  kiv_env.scheduler = Scheduler_cap;
  kiv_env.main_thread = Main_thread_cap;
}

}

}
