#pragma once
// How the debugger's views describe a kernel object: its line with debug
// id, address, type name and what every handler adds, a short reference
// to it, and its binary object record.

#include "kern/kobject.h"
#include "types/types.h"

struct Strbuf;

// The 64-byte record of one object, little-endian, as the object-records
// request writes it.
struct Kmon_object_record
{
  enum : unsigned
  {
    Size = 64,
    Kind_bits = 0x1f,
  };

  enum Kind : unsigned
  {
    Thread = 1,
    Task = 2,
    Gate = 4,
    Irq_sender = 5,
    Irq_semaphore = 6,
    Factory = 7,
  };

  Unsigned8 bytes[Size];

  void set_kind(Kind k);
  void put32(unsigned at, Unsigned32 v);
  void put64(unsigned at, Unsigned64 v);
  // At most n bytes of text from at on, NUL-padded.
  void put_text(unsigned at, char const *text, unsigned n);
};

// The display name of o's exact class, "" for one without.
char const *kobj_type_name(Kobject *o);

// o's line into text (dense: without the columns' padding) and every
// handler's extra text into extra; either may be null.
void kobj_describe(Strbuf *text, Strbuf *extra, Kobject *o, bool dense);

// Prints a reference to the object at o in width columns: "---" for
// none, its debug id when it is registered, else the address in red.
void kobj_print_ref(void const *o, int width);

// o's address and the handlers' parts of its record; whether a handler
// filled them.
bool kobj_fill_info(Kmon_object_record *r, Kobject *o);

// The registered object that holds address a, or null.
Kobject *kobj_at(void const *a);

// The object a "%q" argument names: a debug id in hexadecimal, or after a
// "P" an address inside the object; null for none (and an empty text).
Kobject *kobj_parse_q(char const *text);
// The value of a hexadecimal digit, -1 for another character.
int kobj_hex_digit(char c);
