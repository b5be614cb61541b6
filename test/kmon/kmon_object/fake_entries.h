#pragma once
// What the debugger object asks of the rest of the kernel, recorded: its
// entries into the debugger and the capability its requests name.

#include <string>
#include <vector>

#include "kern/kobject_iface.h"

namespace Fake_entries {

// "enter <text>", "text <text>", "command <text>", in order.
std::vector<std::string> &log();

// What the capability item of the next requests resolves to: an object,
// or (with a null object) the reply tag of a failed lookup.
struct Item
{
  Kobject_iface *obj;
  Mword failure;
};
Item &item();

}
