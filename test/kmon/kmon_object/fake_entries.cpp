/*
 * Stands in for the debugger's entries and the capability lookup. Each entry appends a line to
 * log(), and lookup answers from item(), which keeps its value until a test or the fixture sets it
 * again.
 */
#include "fake_entries.h"

#include "kern/cap_item.h"
#include "kern/arm/vectors.h"

namespace Fake_entries {

std::vector<std::string> &log()
{
  static std::vector<std::string> l;
  return l;
}

Item &item()
{
  static Item i;
  return i;
}

}

extern "C" {
void kdebug_enter(char const *text) { Fake_entries::log().push_back(std::string("enter ") + text); }
void kdebug_enter_text(char const *text, Mword len)
{
  Fake_entries::log().push_back("text " + std::string(text, len));
}
void kdebug_enter_command(char const *command, Mword len)
{
  // Built with the given length, so NULs in the command reach the log.
  Fake_entries::log().push_back("command " + std::string(command, len));
}
}

// The item's checks are the kernel's; here it names what the test chose.
namespace Cap_item {

Mword lookup(Task *, Mword, Mword *, Kobject_iface **obj, Unsigned8 *rights)
{
  *rights = 3;
  *obj = Fake_entries::item().obj;
  return *obj ? 0 : Fake_entries::item().failure;
}

}
