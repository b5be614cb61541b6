#pragma once
// The display names of the kernel's concrete object classes, for the
// debugger's views: one entry per class, found by the object's exact
// dynamic type. The names carry their terminal colours.

#include "kern/kobject_type.h"

struct Kobject_type_name
{
  Kobject_type_desc const *desc;
  char const *name;
};

enum : unsigned { Kobject_type_name_count = 10 };

extern Kobject_type_name const Kobject_type_names[Kobject_type_name_count];

// The name of exactly desc; "" for a class without one.
char const *kobject_type_name(Kobject_type_desc const *desc);
