// The context column of a trace line.

#include "kern/context.h"
#include "kern/cpu_local.h"
#include "kern/kobject_dbg.h"
#include "kmon/kobject_names.h"
#include "kmon/tbuf_format.h"

namespace {

bool is_cpu_kernel_thread(Unsigned32 ctx)
{
  for (Cpu_number c = 0; c < Cpu_max; ++c)
    if (cpu_online(c) && Address(Context::kernel_context.cpu(c)) == ctx)
      return true;
  return false;
}

}

void tbuf_context_text(Strbuf *b, Unsigned32 ctx)
{
  void const *const p = reinterpret_cast<void const *>(Address(ctx));
  Kobject_registry_node *const n = Kobject_registry::find_node(p);
  // The registry's head stands for "not found". The address then belongs to no registered object
  // and is only printed, never dereferenced.
  if (n == Kobject_registry::head())
    {
      strbuf_printf(b, "p:%p", p);
      return;
    }
  Kobject_dbg *const o = static_cast<Kobject_dbg *>(n);
  strbuf_printf(b, "%04lx", (unsigned long)o->debug_id);
  if (!tbuf_names_mode)
    return;
  if (is_cpu_kernel_thread(ctx))
    strbuf_printf(b, " {KERNEL}");
  else
    {
      char const *name = Kmon_kobject_names::name_of(o);
      // Width and precision are both Kmon_name_bytes: short names are padded, a name without a
      // terminator stops at the limit, and an object without a name gets blanks.
      strbuf_printf(b, " %-*.*s", int(Kmon_name_bytes), int(Kmon_name_bytes), name ? name : "");
    }
}
