/*
 * Supplies the type descriptors, the shared log and the environment for tests with kernel objects.
 * The environment boots the heap once, then gives each test a fresh registry, an empty log and its
 * own waiter. Calls on a gate's control interface are passed on to the gate around it.
 */
#include "test_kobjects.h"

#include "kern/kobject_dbg.h"
#include "kern/page_info.h"

namespace Test_kobjects {

namespace {

Kobject_type_desc::Base const obj_bases[] = { { &Kobject::type_desc, 0 } };
Kobject_type_desc::Base const ctl_bases[] = { { &Kobject_iface::type_desc, 0 } };
Kobject_type_desc::Base const gate_bases[] = {
  { &Test_obj::type_desc, 0 },
  { &Test_gate_ctl::type_desc, sizeof(Test_obj) },
};

// The heap and the page-info records live as long as the program.
void boot_once()
{
  static bool booted;
  if (booted)
    return;
  new Kmem_test::Booted(64 << 20);
  Page_info::init();
  // Set last, so it is true only after the heap and the records are up.
  booted = true;
}

}

Kobject_type_desc const Test_obj::type_desc = { obj_bases, 1, sizeof(Test_obj) };
Kobject_type_desc const Test_gate_ctl::type_desc = { ctl_bases, 1, sizeof(Test_gate_ctl) };
Kobject_type_desc const Test_gate::type_desc = { gate_bases, 2, sizeof(Test_gate) };

std::vector<std::string> &log()
{
  static std::vector<std::string> l;
  return l;
}

// Valid only for a control part inside a Test_gate.
Test_gate *Test_gate_ctl::gate() { return static_cast<Test_gate *>(this); }
Kobject_dynamic_type Test_gate_ctl::dynamic_type() { return gate()->dynamic_type(); }
// The using-declarations in Test_gate select the Test_obj side, so this does not call itself.
void Test_gate_ctl::initiate_deletion(Reap_list *reap) { gate()->initiate_deletion(reap); }
Kobject_mappable *Test_gate_ctl::map_root() { return gate()->map_root(); }
Kobject_dbg *Test_gate_ctl::debug_record() { return gate()->debug_record(); }

Kobject_iface *Test_gate_ctl::downgrade(Unsigned8 removed)
{
  return (removed & 0x20) ? gate()->plain() : this;
}

Env::Env()
{
  boot_once();
  Kobject_registry::init();
  log().clear();
  Reap_list::set_rcu_waiter(&waiter);
}

// The waiter is a member, so the reap list must let go of it before it is destroyed.
Env::~Env() { Reap_list::set_rcu_waiter(nullptr); }

}
