/*
 * Creates the root task's own objects, registers them with the object pool and publishes them,
 * beside the kernel's capabilities, by name in the root name space. The boot files and the
 * framebuffer come first, then the KIP dataspace and the root allocator, then the named entries.
 * The caller gets back the name space's capability and the KIP dataspace.
 */
#include "root_setup.h"

#include <cstring>
#include <new>

#include "allocator.h"
#include "boot_fs.h"
#include "dataspace_cont.h"
#include "kernel_ops.h"
#include "kiv_dbg.h"
#include "name_space.h"
#include "object_pool.h"
#include "pages.h"
#include "q7/kernel_stubs.h"
#include "q7/out_stream.h"
#include "q7/protocols.h"
#include "q7/runtime_error.h"
#include "q7/task_proto.h"
#include "vesa_fb.h"

namespace Kiv {

namespace {

enum : q7_umword_t
{
  Log_cap = 0x5000,
  Icu_cap = 0x6000,
  Iommu_cap = 0x8000,
  Kmon_cap = 0xa000,
  Smc_cap = 0xb000,
  Main_thread_cap = 0x3000,
  Pager_cap = 0x4000,
  Own_task_item = Q7_TASK_CAP | 0x37,
  Rcv_cap_into = 0xa,
  Kip_flags = 5,
};

enum : unsigned
{
  Kernel_entry = Entry::Write | Entry::Read,             // 5
  Service_entry = Entry::Write | Entry::Read | 0x8,      // 13
};

enum : int { Proto_pager = -6 };

Text txt(char const *s) { return Text{ s, std::strlen(s) }; }

void name_in_debugger(q7_utcb *u)
{
  q7_debugger_set_object_name(Q7_TASK_CAP, "kiv", u);
  q7_debugger_set_object_name(Main_thread_cap, "kiv", u);
  q7_debugger_set_object_name(Pager_cap, "kiv->v0", u);
}

// A root-pager gate of its own for the init program.
Q7::Cap new_pager_cap(Object_pool *pool, q7_utcb *u)
{
  // The slot must exist before the call, because the receive buffer names it as the place where
  // the new capability lands.
  Q7::Cap const slot = pool->slots()->alloc();
  u->br[0] = 0;
  u->br[1] = slot.cap() | Rcv_cap_into;
  // The factory request names the kind of object wanted by its protocol number, here the pager's.
  u->mr[0] = q7_umword_t(Proto_pager);
  q7_msgtag_t const r = Q7::call(Q7::Cap(Pager_cap), q7_msgtag(Q7_PROTO_FACTORY, 1, 0, 0), u).tag;
  char const *what = "Create new varda0 cap for the initial task.";
  // The call can fail in transit, or arrive and be refused with a negative label. Both cases
  // throw, so the slot is returned only after a successful reply.
  if (q7_msgtag_has_error(r))
    Q7::throw_error_code(Q7::ipc_error_code(u), what);
  if (q7_msgtag_label(r) < 0)
    Q7::throw_error_code(q7_msgtag_label(r), what);
  return slot;
}

void add_if_valid(Name_space &root, char const *name, q7_umword_t cap, unsigned flags, q7_utcb *u)
{
  // A capability that fails the test leaves no entry under its name, so a missing device or
  // service shows as a missing name instead of a dead capability.
  if (cap_valid(Q7::Cap(cap), u))
    root.add_static(txt(name), flags, Q7::Cap(cap));
}

}

Root_objects root_objects;

Root_objects make_root_objects(Object_pool *pool, Addr kip, Boot_memory const &mem,
                               Addr boot_record, Addr image_start, Addr user_space_end,
                               q7_utcb *u)
{
  Name_space &root = root_name_space(pool);
  build_boot_fs(pool, &root, mem, boot_record);
  setup_vesa_fb({ pool, &root, Pages::max_addr, user_space_end, Pager_cap }, mem, boot_record, u);

  Root_objects r;
  r.root_name_space_cap = pool->register_object(&root);
  // The dataspace covers the single 4-KiB page at kip. It is allocated with new and not deleted
  // here; the returned record keeps the pointer.
  r.kip_dataspace = new (&Kiv_alloc::instance())
    Dataspace_static(pool, kip, 0x1000, Kip_flags, 12, 0, ~Addr(0));
  pool->register_object(r.kip_dataspace);
  Allocator &mem_alloc = Allocator::root_allocator(pool);
  pool->register_object(&mem_alloc);

  name_in_debugger(u);
  add_debugger_image(Own_task_item, image_start, "kiv", u);

  // These two are entered without a test, so they must be present at start-up, unlike the entries
  // that go through add_if_valid.
  root.add_static(txt("log"), Kernel_entry, Q7::Cap(Log_cap));
  root.add_static(txt("icu"), Kernel_entry, Q7::Cap(Icu_cap));
  add_if_valid(root, "iommu", Iommu_cap, Kernel_entry, u);
  add_if_valid(root, "arm_smc", Smc_cap, Kernel_entry, u);
  root.add_static(txt("varda0"), Service_entry, new_pager_cap(pool, u));
  // This entry and "kip" are given as objects, not as bare capabilities; both were registered with
  // the pool above, before they are published.
  root.add_static(txt("mem"), Service_entry, &mem_alloc);
  add_if_valid(root, "kmon", Kmon_cap, Service_entry, u);
  root.add_static(txt("kip"), Kernel_entry, r.kip_dataspace);

  // The dump comes last so that it shows every entry made above.
  if (dbg_boot.is_on())
    {
      dbg_boot.printf("dump of root name space:\n");
      root.dump(*Q7::out, false, 1);
    }
  return r;
}

}
