/*
 * Turns a kernel object into text or a binary record, and turns user text or an address back into
 * an object. The common part of a description is written here, and each_handler lets the generic
 * handlers and then the object's typed one add theirs. Lookups go through the object registry,
 * whose head node stands for "not found".
 */
#include "kmon/kobject_describe.h"

#include <stdio.h>
#include <string.h>

#include "kern/kobject_type_names.h"
#include "kmon/kobject_handler.h"
#include "lib/libc_k/snprintf.h"

namespace {

enum : unsigned
{
  Address_at = 8,
  Address_high_at = 12,
};

using Handler = Kmon_kobject_handler;

// Every generic handler, then o's typed one.
template<typename Fn>
bool each_handler(Kobject *o, Fn fn)
{
  // A callback that returns true ends the walk. The text callbacks return false so that every
  // handler contributes; the record callback stops at the first handler that fills it.
  for (Handler *h = kobj_handlers().first_generic(); h; h = Kmon_kobject_handlers::next(h))
    if (fn(h))
      return true;
  Handler *const t = kobj_handler_find(o);
  return t && fn(t);
}

}

void Kmon_object_record::set_kind(Kind k) { bytes[0] = Unsigned8((bytes[0] & ~Kind_bits) | k); }

// The lowest byte goes first: 0x12345678 at 8 stores 78 56 34 12 in bytes 8 to 11. The caller
// keeps at + 4 within Size.
void Kmon_object_record::put32(unsigned at, Unsigned32 v)
{
  for (unsigned i = 0; i < 4; ++i)
    bytes[at + i] = Unsigned8(v >> (8 * i));
}

void Kmon_object_record::put64(unsigned at, Unsigned64 v)
{
  put32(at, Unsigned32(v));
  put32(at + 4, Unsigned32(v >> 32));
}

// Text of n bytes or more fills the field and leaves no terminating NUL.
void Kmon_object_record::put_text(unsigned at, char const *text, unsigned n)
{
  size_t const len = strnlen(text, n);
  memcpy(bytes + at, text, len);
  memset(bytes + at + len, 0, n - len);
}

char const *kobj_type_name(Kobject *o) { return kobject_type_name(o->dynamic_type().desc); }

void kobj_describe(Strbuf *text, Strbuf *extra, Kobject *o, bool dense)
{
  if (text)
    {
      strbuf_printf(text, dense ? "%lx %lx [%-*s]" : "%8lx %08lx [%-*s]", (unsigned long)o->debug_id,
                    (unsigned long)Mword(o), 0, kobj_type_name(o));
      each_handler(o, [&](Handler *h) {
        h->short_text(text, o, dense);
        return false;
      });
    }
  if (extra)
    each_handler(o, [&](Handler *h) {
      if (char const *const t = h->extra_text(o))
        strbuf_printf(extra, " %s", t);
      return false;
    });
}

Kobject *kobj_at(void const *a)
{
  Kobject_registry_node *const n = Kobject_registry::find_node(a);
  // The head is no object, so it must be caught before the casts below.
  if (n == Kobject_registry::head())
    return nullptr;
  return static_cast<Kobject *>(static_cast<Kobject_dbg *>(n));
}

void kobj_print_ref(void const *o, int width)
{
  if (!o)
    printf("---");
  else if (Kobject *const k = kobj_at(o))
    printf("%*.lx", width, (unsigned long)k->debug_id);
  else
    printf("\033[31;1m%*s%p\033[m", width > 8 ? width - 8 : 0, "", o);
}

bool kobj_fill_info(Kmon_object_record *r, Kobject *o)
{
  // The address takes a 64-bit field whose upper half is zero. Bytes that neither this nor a
  // handler writes keep the caller's contents.
  r->put32(Address_at, Mword(o));
  r->put32(Address_high_at, 0);
  return each_handler(o, [&](Handler *h) { return h->object_info(r, o); });
}

Kobject *kobj_parse_q(char const *text)
{
  bool const address = *text == 'P';
  if (address)
    ++text;
  if (!*text)
    return nullptr;
  Unsigned64 v = 0;
  for (; *text; ++text)
    {
      int const d = kobj_hex_digit(*text);
      if (d < 0)
        return nullptr;
      // "1f" gives 0x1f and is looked up as a debug id; "P1f" is looked up as an address. Leading
      // zeros do no harm, because the value is checked and not the number of digits.
      v = (v << 4) | Unsigned64(d);
      // Neither an id nor an address has more than 32 bits.
      if (v >> 32)
        return nullptr;
    }
  return address ? kobj_at(reinterpret_cast<void const *>(Mword(v))) : kobj_by_id(Mword(v));
}
