// The root pager's start-up: the first user program. The kernel starts it
// with the KIP address in r0 and no stack (start.S gives it one).

#include <cstddef>
#include <cstring>

#include "mem_map.h"
#include "memory_import.h"
#include "node_slab.h"
#include "page_pool.h"
#include "q7/kernel_stubs.h"
#include "q7/kip_clock.h"
#include "q7/out_stream.h"
#include "q7/protocols.h"
#include "request_server.h"

namespace {

using namespace Varda0;

// Brings the root pager up in a fixed order and then serves requests without returning.
// varda0_main runs the initialisers, opens the log, names its kernel objects, gives the pool a
// first page, fills the RAM and I/O maps from the KIP and enters the server loop. The maps take
// their nodes from the slab, the slab takes pages from the pool, and the RAM map is where further
// pages come from.
enum : q7_umword_t
{
  Own_task_cap = 0x1000,
  Scheduler_cap = 0x7000,
  Thread_run_rights = 0x4,
  Image_record_op = 0x107,   // group 1, operation 7
  Image_name_byte = 8,
  Own_task_item = Own_task_cap | 0x37,
  Top_priority = 255,
};

char const image_name[] = "varda0";

// Part of the image, so the maps can get nodes before any RAM is recorded in them.
alignas(Page_size) unsigned char first_pool_page[Page_size];
// Keep this order: objects in one file are constructed as declared, and each one below refers to
// one above.
Page_pool pool;
Node_slab slab(pool);
Mem_map ram_map(slab);
Mem_map io_map(slab);
q7_umword_t kip_address;

extern "C" {
extern void (*__preinit_array_start[])();
extern void (*__preinit_array_end[])();
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
extern char __executable_start[];
void _init();
}

// The kernel starts this program directly, so it has to run its own constructors, in the usual
// order: preinit array, _init, init array.
void run_initialisers()
{
  for (auto f = __preinit_array_start; f != __preinit_array_end; ++f)
    (*f)();
  _init();
  for (auto f = __init_array_start; f != __init_array_end; ++f)
    (*f)();
}

// Tells the kernel debugger where this image lies, under its name.
void record_image(q7_utcb *u)
{
  size_t const len = sizeof(image_name) - 1;
  if (len >= Q7_DEBUGGER_NAME_MAX)
    return;
  // Two words for operation and address, then the name with its terminator: for 6 letters, 3 + 6 /
  // 4 = 4 words, the 7 bytes filling the last two.
  unsigned const words = unsigned(3 + len / 4);
  u->mr[0] = Image_record_op;
  u->mr[1] = reinterpret_cast<q7_umword_t>(__executable_start);
  memcpy(reinterpret_cast<char *>(u->mr) + Image_name_byte, image_name, len + 1);
  // The map item follows directly after the counted words, here in words 4 and 5.
  u->mr[words] = Q7_ITEM_MAP;
  u->mr[words + 1] = Own_task_item;
  Q7::call(Q7::Cap(Q7_DEBUGGER_CAP), q7_msgtag(Q7_PROTO_DEBUGGER, words, 1, 0), u);
}

void raise_priority(q7_utcb *u)
{
  q7_sched_param const p = { 0xff000000, 1, Top_priority, 0 };
  q7_msgtag_t const r = q7_scheduler_run_thread(Scheduler_cap,
                                                q7_umword_t(Own_thread_cap) | Thread_run_rights,
                                                &p, u);
  // A failure is only logged; start-up goes on at the old priority.
  if (q7_msgtag_has_error(r) || q7_msgtag_label(r) < 0)
    *Q7::out << "VARDA0: could not set scheduling priority\n";
}

}

extern "C" [[noreturn]] void varda0_main(q7_umword_t kip)
{
  // Must come first: the pool, slab and maps used below are constructed here.
  run_initialisers();
  Q7::Out_stream::init_log_streams();
  Q7::Out_stream &s = *Q7::out;
  q7_utcb *u = q7_current_utcb();

  kip_address = kip;
  q7_kip_address = kip;
  s << "VARDA0: Hello!\n" << "  KIP @ ";
  // The number base stays set on the stream, so it is saved and put back around the hex output.
  unsigned const base = s.base();
  s << Q7::hex << kip;
  s.base(base);
  s << "\n";

  q7_debugger_set_object_name(Own_task_cap, "varda0", u);
  q7_debugger_set_object_name(Root_factory_cap, "root factory", u);
  q7_debugger_set_object_name(Own_thread_cap, "varda0", u);
  record_image(u);

  pool.init(first_pool_page);
  // Set before the import, which may need more nodes than the first page holds.
  slab.set_morecore_map(&ram_map);
  varda0_init_memory(reinterpret_cast<unsigned char const *>(kip), ram_map, io_map);
  s << "  allocated " << (pool.total() >> 10) << "KB for maintenance structures\n";

  raise_priority(u);
  dump_maps(ram_map, io_map);

  static Request_server server(ram_map, io_map, slab, pool, kip_address);
  server.loop(u);
}

// Nothing the root pager made is ever freed.
static void report_delete(void *p, std::size_t size)
{
  Q7::Out_stream &s = *Q7::out;
  unsigned const base = s.base();
  s << "cxa pure delete operator called for object @" << Q7::hex << reinterpret_cast<q7_umword_t>(p);
  s.base(base);
  s << " size " << (unsigned long)size << "\n";
}

void operator delete(void *p, std::size_t size) noexcept
{
  report_delete(p, size);
}

// Without a size (code that does not know it) the report says 0.
void operator delete(void *p) noexcept
{
  report_delete(p, 0);
}
