#pragma once
// Names that programs give kernel objects through the debugger object: a
// record of 16 name bytes hung on the object, shown in braces in every
// view of it, and looked up by debug id.

#include "kmon/kobject_handler.h"

enum : Mword { Kmon_name_bytes = 16 };

// Copies a name of at most Kmon_name_bytes from the message words from on,
// of which words were sent, up to its NUL; the rest of dst is zeroed.
void kmon_copy_name(char *dst, Mword const *from, Mword words);

class Kmon_kobject_names final : public Kmon_kobject_handler
{
public:
  enum : Mword
  {
    Op_set_name = 0,
    Op_get_name = 5,
  };

  Kmon_kobject_names() : Kmon_kobject_handler(nullptr) {}

  // Set name: the object's name from word 1 on, replacing one it had; 0,
  // or -12 without memory for the record. Get name (word 1 a debug id): the
  // name in reply words 0 to 3 with a NUL at byte 16, or -2.
  bool invoke(Kobject *o, Mword *reply_tag, Kmon_request const &r) override;
  void short_text(Strbuf *b, Kobject *o, bool dense) override;

  // The 16 name bytes of o (not terminated when 16 long), or null.
  static char const *name_of(Kobject_dbg *o);

  // The cache of the records, once Kmem_alloc exists.
  static void init_slab();
};
