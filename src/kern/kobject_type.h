#pragma once
// The kernel's own type system. The kernel has no run-time type information,
// so a class is known by the address of its constant descriptor, which lists
// the kernel-object bases the class contains and where each of them lies.

#include "types/types.h"

struct Kobject_type_desc
{
  struct Base
  {
    Kobject_type_desc const *desc;
    Unsigned32 offset;  // of the base's subobject inside the class, in bytes
  };

  Base const *bases;
  Unsigned32 num_bases;
  Unsigned32 size;  // of the class, in bytes
};

// Where every chain of bases ends: the descriptor without bases.
extern Kobject_type_desc const Kobject_root_iface;

// What slot 0 of every interface table answers: the descriptor of the
// most-derived class and the address of the most-derived object.
struct Kobject_dynamic_type
{
  Kobject_type_desc const *desc;
  void *start;
};

// Searches from's bases, depth first in list order, for to, entering only the
// bases whose bytes contain pos (a position inside a from object). True with
// offset = the position inside the to subobject that was found.
bool kobject_cast(Kobject_type_desc const *from, Kobject_type_desc const *to,
                  Unsigned32 pos, Unsigned32 *offset);
