/*
 * Describes four kinds of kernel object to the debugger, as text and as binary records. Each
 * handler hands its type descriptor to its base class; short_text then appends to a list line,
 * object_info stores much the same facts at fixed byte offsets, and follow_link names the object
 * to go to next. The methods receive a plain Kobject and cast it down without a check, so a
 * handler must be given only objects of its own type.
 */
#include "kmon/kernel_object_handlers.h"

#include <stdio.h>

#include "kern/factory.h"
#include "kern/ipc_gate.h"
#include "kern/irq_chip.h"
#include "kern/irq_semaphore.h"
#include "kern/irq_sender.h"
#include "kern/kernel_task.h"
#include "kern/task.h"
#include "kern/thread.h"
#include "kmon/kmon_input.h"
#include "kmon/kmon_screen.h"
#include "kmon/kobject_describe.h"
#include "kmon/kobject_names.h"
#include "lib/libc_k/snprintf.h"

namespace {

// Kinds share the bytes from 24 on, since a record describes one object; that is why Task_refs_at
// and Second_at are equal. An IRQ record is packed: ten name bytes fill 24 to 33, flags 34 and 35,
// the pin 36 to 39, then three 64-bit values up to byte 63. Changing one offset or the name length
// moves into its neighbour.
enum : unsigned
{
  Info_at = 24,             // the kind's bytes of the record
  Task_refs_at = 32,
  Second_at = 32,
  Irq_flags_at = 34,
  Irq_pin_at = 36,
  Irq_value_at = 40,
  Irq_thread_at = 48,
  Irq_queued_at = 56,
  Chip_name_bytes = 10,
};

enum : Mword
{
  Label_rights = 3,          // a gate label's low bits
  Used_mask = 0x7fffffff,    // a quota's used bytes without the dead mark
};

// No object gives 0, so an unbound gate shows "D=0".
Mword id_of(Kobject *o) { return o ? o->debug_id : 0; }
Kobject *kobject_of(Thread *t) { return t; }

// The top bit is a mark and not part of the amount: 0x80001000 counts as 0x1000 bytes used.
Mword quota_used(Ram_quota const *q) { return q->used() & Used_mask; }

// The factory's quota lies before its Kobject part: found from the start
// of the object.
Factory const *factory_of(Kobject *o) { return kobject_cast<Factory>(static_cast<Kobject_iface *>(o)); }

}

Kmon_task_handler::Kmon_task_handler() : Kmon_space_image_info(&Task::type_desc) {}

void Kmon_task_handler::short_text(Strbuf *b, Kobject *o, bool)
{
  Task *const t = static_cast<Task *>(o);
  if (t == kernel_task())
    strbuf_printf(b, " {KERNEL}");
  strbuf_printf(b, " R=%ld", long(t->ref_count()));
}

bool Kmon_task_handler::object_info(Kmon_object_record *r, Kobject *o)
{
  Task *const t = static_cast<Task *>(o);
  r->set_kind(Kmon_object_record::Task);
  r->bytes[Info_at] = t == kernel_task();
  // Widened through signed types, so a count of -1 stays -1 in the 64-bit field instead of
  // becoming a large positive number.
  r->put64(Task_refs_at, Unsigned64(Signed64(Smword(t->ref_count()))));
  return true;
}

// Each line ends with the erase-to-end sequence, since the view is drawn over whatever the screen
// showed before.
int Kmon_task_handler::show(Kobject *o, int level)
{
  Task *const t = static_cast<Task *>(o);
  dbg_cursor(3, 1);
  dbg_print_line();
  printf("\nSpace %p (Kobject*)%p%s\n", static_cast<void *>(t), static_cast<void *>(o), "\033[K");
  for (Ku_mem const *m = t->ku_mem_list(); m; m = m->next)
    printf("  utcb area: user_va=%p kernel_va=%p size=%x%s\n", reinterpret_cast<void *>(m->u_addr), m->k_addr,
           unsigned(m->size), "\033[K");
  Ram_quota const *const q = t->ram_quota();
  // A task without a quota counts as using 0 bytes and prints as unlimited. The KB figures round
  // down: 5000 bytes show as 4KB.
  Mword const used = q ? quota_used(q) : 0;
  printf("  mem usage: %lu (%luKB) ", (unsigned long)used, (unsigned long)(used >> 10));
  if (q && !q->unlimited())
    printf("of %lu (%luKB) @%p%s\n", (unsigned long)q->limit(), (unsigned long)(q->limit() >> 10),
           static_cast<void const *>(q), "\033[K");
  else
    printf("-- unlimited%s\n", "\033[K");
  // A null cursor starts the walk; next_image moves it on and returns false at the end. The name
  // is printed with a length bound, so it need not end in a NUL.
  void const *cursor = nullptr;
  Image image;
  while (next_image(t, &cursor, &image))
    printf("  image: %.*s@0x%lx%s\n", int(Kmon_name_bytes), image.name, (unsigned long)image.base, "\033[K");
  dbg_print_line();
  if (level == 1)
    dbg_getkey();
  // Both ways the task has a view: "K" shows nothing more.
  return 1;
}

Kmon_factory_handler::Kmon_factory_handler() : Kmon_kobject_handler(&Factory::type_desc) {}

void Kmon_factory_handler::short_text(Strbuf *b, Kobject *o, bool)
{
  Factory const *const f = factory_of(o);
  strbuf_printf(b, " c=%lu l=%lu", (unsigned long)quota_used(f), (unsigned long)f->limit());
}

bool Kmon_factory_handler::object_info(Kmon_object_record *r, Kobject *o)
{
  Factory const *const f = factory_of(o);
  r->set_kind(Kmon_object_record::Factory);
  r->put64(Info_at, quota_used(f));
  r->put64(Second_at, f->limit());
  return true;
}

Kmon_gate_handler::Kmon_gate_handler() : Kmon_kobject_handler(&Ipc_gate_obj::type_desc) {}

// The label is bright when one of its two low bits is set: 0x1003 is, 0x1000 is not. The colour
// reset follows in both cases.
void Kmon_gate_handler::short_text(Strbuf *b, Kobject *o, bool)
{
  Ipc_gate const *const g = static_cast<Ipc_gate *>(o);
  strbuf_printf(b, " L=%s%08lx\033[0m D=%lx", (g->id() & Label_rights) ? "\033[36;1m" : "",
                (unsigned long)g->id(), (unsigned long)id_of(g->thread()));
}

bool Kmon_gate_handler::object_info(Kmon_object_record *r, Kobject *o)
{
  Ipc_gate const *const g = static_cast<Ipc_gate *>(o);
  r->set_kind(Kmon_object_record::Gate);
  r->put64(Info_at, g->id());
  r->put64(Second_at, id_of(g->thread()));
  return true;
}

// An unbound gate returns itself, so the caller never gets null.
Kobject *Kmon_gate_handler::follow_link(Kobject *o)
{
  Thread *const t = static_cast<Ipc_gate *>(o)->thread();
  return t ? kobject_of(t) : o;
}

Kmon_irq_handler::Kmon_irq_handler() : Kmon_kobject_handler(&Irq_object::type_desc) {}

// An IRQ without a chip prints an empty name. The descriptor comparison matches the exact type, so
// an object that is neither sender nor semaphore gets only the common part.
void Kmon_irq_handler::short_text(Strbuf *b, Kobject *o, bool)
{
  Irq_object const *const irq = static_cast<Irq_object *>(o);
  strbuf_printf(b, " I=%3lx %s F=%lx", (unsigned long)irq->pin, irq->chip ? irq->chip->chip_type() : "",
                (unsigned long)irq->flags);
  Kobject_type_desc const *const type = o->dynamic_type().desc;
  if (type == &Irq_sender::type_desc)
    {
      Irq_sender const *const s = static_cast<Irq_sender const *>(irq);
      strbuf_printf(b, " L=%lx T=%lx Q=%d", (unsigned long)s->label(), (unsigned long)id_of(s->thread()),
                    int(s->in_sender_list()));
    }
  else if (type == &Irq_semaphore::type_desc)
    strbuf_printf(b, " Q=%ld", long(static_cast<Irq_semaphore const *>(irq)->count()));
}

// Unlike short_text, this reads whatever is not an Irq_sender as an Irq_semaphore, so the object
// must be one of the two.
bool Kmon_irq_handler::object_info(Kmon_object_record *r, Kobject *o)
{
  Irq_object const *const irq = static_cast<Irq_object *>(o);
  r->put_text(Info_at, irq->chip ? irq->chip->chip_type() : "", Chip_name_bytes);
  // Low byte first, whatever the machine's byte order: flags 0x0102 store 0x02 at 34 and 0x01 at
  // 35. Higher bits are not recorded.
  r->bytes[Irq_flags_at] = Unsigned8(irq->flags);
  r->bytes[Irq_flags_at + 1] = Unsigned8(irq->flags >> 8);
  r->put32(Irq_pin_at, irq->pin);
  if (o->dynamic_type().desc == &Irq_sender::type_desc)
    {
      Irq_sender const *const s = static_cast<Irq_sender const *>(irq);
      r->set_kind(Kmon_object_record::Irq_sender);
      r->put64(Irq_value_at, s->label());
      r->put64(Irq_thread_at, id_of(s->thread()));
      r->put64(Irq_queued_at, s->in_sender_list());
    }
  else
    {
      r->set_kind(Kmon_object_record::Irq_semaphore);
      r->put64(Irq_value_at, Unsigned64(Signed64(static_cast<Irq_semaphore const *>(irq)->count())));
    }
  return true;
}

// Only a sender has a thread to lead to; a semaphore, or a sender without a thread, returns
// itself.
Kobject *Kmon_irq_handler::follow_link(Kobject *o)
{
  if (o->dynamic_type().desc != &Irq_sender::type_desc)
    return o;
  Thread *const t = static_cast<Irq_sender *>(static_cast<Irq_object *>(o))->thread();
  return t ? kobject_of(t) : o;
}
