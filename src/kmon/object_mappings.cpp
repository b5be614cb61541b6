/*
 * Shows which capabilities refer to a kernel object: as a paged view of one object, as binary
 * records written to a calling program, and as a text dump of all objects on the serial line. Each
 * form follows the object's own list of capabilities and uses cap_record to describe an entry. An
 * entry does not say whose table it is in, so cap_record has the tasks searched for it. The record
 * request works by position, which lets a program fetch a long list in several calls.
 */
#include "kmon/object_mappings.h"

#include <stdio.h>

#include "kern/kernel_console.h"
#include "kern/kobject_reply.h"
#include "kern/obj_space.h"
#include "kern/task.h"
#include "kmon/gzip_console.h"
#include "kmon/kmon_input.h"
#include "kmon/kmon_mem.h"
#include "kmon/kmon_module.h"
#include "kmon/kmon_screen.h"
#include "kmon/kmon_settings.h"
#include "kmon/kobject_handler.h"
#include "kmon/kobject_list.h"
#include "kmon/kobject_names.h"
#include "kmon/kobject_records.h"
#include "lib/libc_k/snprintf.h"
#include "types/static_object.h"

namespace {

typedef unsigned long ul;
typedef Obj_space::Entry Entry;

// A buffer the caller does not map: the standard library's bad address.
enum : Signed32 { Err_fault = -14 };

enum : Mword
{
  Op_records = 16,
  Records_words = 4,      // op, buffer, size, records to skip
  Describe_size = 131,
  Tag_size = 21,
};

Kobject *object_of(Kobject_registry_node *n) { return static_cast<Kobject *>(static_cast<Kobject_dbg *>(n)); }

// The registry is a ring closed by a head that is not an object, so an empty ring calls f for
// nothing. f must leave the current node linked, since its next pointer is read afterwards.
template<typename F>
void for_each_object(F f)
{
  Kobject_registry_node *const head = Kobject_registry::head();
  for (Kobject_registry_node *n = head->registry_next; n != head; n = n->registry_next)
    f(object_of(n));
}

// Where an entry lies: the task whose table holds its page, and its index.
struct Cap_place
{
  Task *task;
  Mword index;
};

// Searches each task's populated table pages for the one that contains e. This costs a walk over
// tasks and pages for every capability printed or recorded.
Cap_place place_of(Entry const *e)
{
  // Rounding down gives the start of the table page, which relies on such pages being aligned to
  // their size. With 4096-byte pages, an entry at 0x12348 lies on page 0x12000.
  Address const page = reinterpret_cast<Address>(e) & ~Address(Obj_space::Page_entries * sizeof(Entry) - 1);
  Cap_place found = { nullptr, 0 };
  for_each_object([&](Kobject *o) {
    // for_each_object cannot be stopped early, so once a task is found the remaining calls return
    // at once.
    if (found.task || !Kmon_kobject_list::is_task(o))
      return;
    Obj_space const *const s = static_cast<Task *>(o)->obj_space();
    // One comparison per populated page is enough, because the address of its first entry settles
    // the match.
    for (Mword i = s->next_populated(0, Obj_space::Map_max); i < Obj_space::Map_max;
         i = s->next_populated(i + Obj_space::Page_entries, Obj_space::Map_max))
      if (reinterpret_cast<Address>(s->entry(i & ~Mword(Obj_space::Page_entries - 1))) == page)
        {
          // The index is that of the page's first slot plus the entry's distance from the page
          // start, counted in entries.
          found = { static_cast<Task *>(o), (i & ~Mword(Obj_space::Page_entries - 1))
                                               + (reinterpret_cast<Address>(e) - page) / sizeof(Entry) };
          return;
        }
  });
  // If no table contains the entry, the task stays null and cap_record reports an id of all ones,
  // no name and index 0.
  return found;
}

template<typename F>
void for_each_cap(Kobject *o, F f)
{
  for (Entry::Link *l = o->mapping_root; l; l = l->next)
    f(Entry::of(l));
}

Kmon_cap_record cap_record(Entry const *e)
{
  Cap_place const p = place_of(e);
  return { p.task ? p.task->debug_id : ~Mword(0), p.task ? Kmon_kobject_names::name_of(p.task) : nullptr,
           reinterpret_cast<Address>(e), p.index, e->obj, e->rights_byte };
}

void print_cap(Entry const *e)
{
  Kmon_cap_record const c = cap_record(e);
  // The low two bits of the object word are rights, so they are masked off before it is printed as
  // a pointer.
  printf("%08lx[C:%lx]: space=D:%lx%.*s rights=%x flags=%lx obj=%p", ul(c.entry), ul(c.index), ul(c.space_id),
         int(Kmon_name_bytes), c.space_name ? c.space_name : "", unsigned(cap_record_rights(c.obj_word, c.flags)),
         ul(c.flags), reinterpret_cast<void *>(c.obj_word & ~Mword(3)));
}

void object_mappings(Kobject *o)
{
  if (o->no_mappings())
    {
      printf(" no mapping tree registered for frame number 0x%lx\033[K\n", ul(o->debug_id));
      return;
    }
  printf(" mapping tree for object D:%lx (%p) ref_cnt=%ld\033[K\n", ul(o->debug_id), static_cast<void *>(o),
         long(o->cap_ref_count));
  unsigned line = 1;
  bool stop = false;
  for_each_cap(o, [&](Entry const *e) {
    // The walk over the capabilities has no early exit; after Escape the remaining calls do
    // nothing.
    if (stop)
      return;
    if (++line >= kmon_settings.height - 1)
      {
        fputs(" any key for next page or <ESC>", stdout);
        if (dbg_getkey() == Key_esc)
          {
            stop = true;
            return;
          }
        dbg_cursor(3, 1);
        line = 1;
      }
    print_cap(e);
    fputs("\033[K\n", stdout);
  });
}

// The records in order: each object's, then one per capability naming it.
template<typename F>
void for_each_record(F f)
{
  for_each_object([&](Kobject *o) {
    // The record starts zeroed, so fields that no handler fills are sent as 0.
    Kmon_object_record r = {};
    kobj_fill_info(&r, o);
    // This follows kobj_fill_info because it keeps the kind bits already set in byte 0.
    object_record_header(&r, o->debug_id, o->cap_ref_count);
    f(r);
    for_each_cap(o, [&](Entry const *e) {
      // No initial value is needed: mapping_record clears all the bytes first.
      Kmon_object_record m;
      mapping_record(&m, cap_record(e));
      f(m);
    });
  });
}

class Records_handler final : public Kmon_kobject_handler
{
public:
  Records_handler() : Kmon_kobject_handler(nullptr) {}

  bool invoke(Kobject *, Mword *reply_tag, Kmon_request const &r) override
  {
    if (r.in[0] != Op_records)
      return false;
    // The length is checked before words 1 to 3 are read.
    if (r.words() < Records_words)
      {
        *reply_tag = Kobject_reply::error(Kobject_reply::Invalid);
        return true;
      }
    // The records go through the caller's own address space: an address
    // it does not map, or kernel memory, is refused, never written.
    Address const buf = r.in[1];
    // The size is rounded down to whole records: room for two and a half holds two.
    Mword const fit = r.in[2] / Kmon_object_record::Size, skip = r.in[3];
    Mword seen = 0, written = 0;
    bool failed = false;
    for_each_record([&](Kmon_object_record const &rec) {
      // seen++ has to stay the first operand, so that records are counted even when the buffer is
      // full; the reply needs the total. With 10 records, skip 4 and room for 3, the fifth to
      // seventh are written.
      if (seen++ < skip || written >= fit || failed)
        return;
      if (!r.caller || Kmon::poke_task(r.caller, buf + written * Kmon_object_record::Size, rec.bytes,
                                       Kmon_object_record::Size))
        failed = true;
      else
        ++written;
    });
    // One failed copy fails the whole request, although records before it may already be in the
    // buffer.
    if (failed)
      {
        *reply_tag = Kobject_reply::tag(Err_fault, 0);
        return true;
      }
    r.out[0] = written;
    // This counts the records from skip on, including those just written: 6 in the example of 10
    // with skip 4. A skip beyond the end gives 0 instead of wrapping. Positions shift if objects
    // or capabilities come or go between two calls.
    r.out[1] = seen > skip ? seen - skip : 0;
    *reply_tag = Kobject_reply::tag(0, 2);
    return true;
  }

  bool key(Kobject *o, int key) override
  {
    if (key != 'm')
      return false;
    dbg_clear_screen(0);
    object_mappings(o);
    // Waits for a key so that the list can be read before the caller redraws the screen.
    dbg_getkey();
    return true;
  }

  char const *extra_text(Kobject *) override { return "m=mappings"; }
};

Static_object<Records_handler> records_handler;

void dump_body(void *)
{
  for_each_object([](Kobject *o) {
    char text[Describe_size];
    Strbuf b = { text, sizeof(text) };
    text[0] = '\0';
    kobj_describe(&b, nullptr, o, true);
    printf("%.*s ref_cnt=%ld\n", int(Describe_size - 1), text, long(o->cap_ref_count));
    for_each_cap(o, [](Entry const *e) {
      putchar('\t');
      print_cap(e);
      putchar('\n');
    });
  });
}

void dump_objects(char const *tag)
{
  Kernel_console *const con = kernel_console();
  // Without a serial console nothing is printed, and the check comes before any console state is
  // changed.
  if (!con->find_console(Console::Uart))
    return;
  Mword states[Mux_console::Max_consoles];
  // The states are saved before the serial line gets exclusive output and put back after the
  // closing marker.
  con->save_states(states);
  con->start_exclusive(Console::Uart);
  printf("\n@@ KernelObjects @< BLOCK\ndump format version number: 0\nuser space tag:%s%.*s%s", *tag ? " " : "",
         int(Tag_size - 1), tag, con->find_console(Console::Gzip) ? "" : "\n");
  // If compressed output is not possible, the same body is printed as plain text; the markers are
  // outside the compressed part either way.
  if (!dbg_with_gzip_output(dump_body, nullptr))
    dump_body(nullptr);
  puts("@@ KernelObjects BLOCK >@");
  con->restore_states(states);
}

class Dump_objects_module final : public Kmon_module
{
public:
  Dump_objects_module() : Kmon_module("INFO") {}

  Action_code action(int, void **, char const **, int *) override
  {
    dump_objects(_tag);
    // The buffer is static, so it is emptied to keep this tag out of a later dump given without
    // one.
    _tag[0] = '\0';
    return Stay;
  }
  int num_cmds() const override { return 1; }
  Cmd const *cmds() const override { return _cmds; }

private:
  // 21 bytes hold the 20 characters that %20s accepts and the NUL.
  static inline char _tag[Tag_size];
  static constexpr Cmd _cmds[1] = {
    { 0, nullptr, "dumpmapdbobjs", "%20s", "dumpmapdbobjs\tDump complete object mapping database", _tag },
  };
};

Static_object<Dump_objects_module> dump_objects_module;

}

void kmon_init_object_mappings()
{
  kobj_handler_register(records_handler.construct());
  dump_objects_module.construct();
}
