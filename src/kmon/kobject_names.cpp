/*
 * Keeps object names as records linked into each object's list of debug extensions, all allocated
 * from one slab. A set request finds the object's record or creates it and copies the message
 * bytes in. A get request goes from a debug id to the object and on to its record, and replies
 * with the bytes. The views reach the same bytes through name_of. init_slab has to run before the
 * first set request, because it constructs the slab.
 */
#include "kmon/kobject_names.h"

#include <string.h>

#include "kern/kmem_slab.h"
#include "kern/kobject_reply.h"
#include "lib/libc_k/snprintf.h"
#include "types/static_object.h"

namespace {

// The address of this array identifies the record type, not its text: record_of compares pointers.
char const name_tag[] = "Kmon_kobject_names";

class Name_record final : public Kobject_extension
{
public:
  char const *type_tag() const override { return name_tag; }
  static void operator delete(void *p);

  char name[Kmon_name_bytes];
};

Static_object<Kmem_slab> name_slab;

void Name_record::operator delete(void *p) { name_slab->free(p); }

Name_record *record_of(Kobject_dbg *o)
{
  for (Kobject_extension *e = o->debug_extensions; e; e = e->next)
    if (e->type_tag() == name_tag)
      return static_cast<Name_record *>(e);
  return nullptr;
}

enum : Mword { Reply_words = 5 };  // the name and its terminator
enum : Signed32 { Not_found = -2 };

}

void kmon_copy_name(char *dst, Mword const *from, Mword words)
{
  char const *const src = reinterpret_cast<char const *>(from);
  // Both limits are in bytes: with 4-byte words, two words allow 8 bytes, and five would allow 20
  // but are cut to 16.
  Mword const max = words * sizeof(Mword) < Kmon_name_bytes ? words * sizeof(Mword) : Kmon_name_bytes;
  Mword n = 0;
  for (; n < max && src[n]; ++n)
    dst[n] = src[n];
  // The cleared tail also wipes what is left of a longer earlier name when a record is reused.
  memset(dst + n, 0, Kmon_name_bytes - n);
}

void Kmon_kobject_names::init_slab() { name_slab.construct(sizeof(Name_record), 4, "fixed size"); }

char const *Kmon_kobject_names::name_of(Kobject_dbg *o)
{
  Name_record const *const r = record_of(o);
  return r ? r->name : nullptr;
}

bool Kmon_kobject_names::invoke(Kobject *o, Mword *reply_tag, Kmon_request const &r)
{
  using namespace Kobject_reply;
  if (r.in[0] == Op_set_name)
    {
      Name_record *rec = record_of(o);
      if (!rec)
        {
          void *const m = name_slab->alloc();
          if (!m)
            {
              *reply_tag = error(No_memory);
              return true;
            }
          // The name bytes are still undefined here; kmon_copy_name below writes all 16 of them.
          rec = new (m) Name_record;
          rec->link(o);
        }
      kmon_copy_name(rec->name, r.in + 1, r.words() - 1);
      *reply_tag = 0;
      return true;
    }

  if (r.in[0] == Op_get_name)
    {
      if (r.words() < 2)
        {
          *reply_tag = error(Msg_too_short);
          return true;
        }
      Kobject *const named = kobj_by_id(r.in[1]);
      char const *const name = named ? name_of(named) : nullptr;
      // An unknown id and an object without a record end in the same reply.
      if (!name)
        {
          *reply_tag = tag(Not_found, 0);
          return true;
        }
      char *const out = reinterpret_cast<char *>(r.out);
      // memcpy below copies no terminator, so the NUL after a full 16-byte name comes from this
      // clearing.
      memset(out, 0, Reply_words * sizeof(Mword));
      memcpy(out, name, strnlen(name, Kmon_name_bytes));
      *reply_tag = tag(0, Reply_words);
      return true;
    }
  return false;
}

void Kmon_kobject_names::short_text(Strbuf *b, Kobject *o, bool)
{
  if (char const *const name = name_of(o))
    strbuf_printf(b, " {\033[1m%-.*s\033[m}", int(Kmon_name_bytes), name);
}
