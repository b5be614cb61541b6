#pragma once
// Kernel objects for host tests: a plain object, a gate-like object with a
// control interface that hands out the plain one on a downgrade, and a log
// of what the deletion protocol did to them. The environment boots a test
// heap, the page-info records, the registry and a grace-period wait that
// only logs.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kern/kobject.h"
#include "kern/reap_list.h"

#include "../kmem_alloc/kmem_test_heap.h"
#include "../switch_lock/fake_switch_lock_sched.h"

namespace Test_kobjects {

// Every step of the deletion protocol as "step name", in order.
std::vector<std::string> &log();

class Test_obj : public Kobject
{
public:
  explicit Test_obj(std::string name = "o") : name(std::move(name)) {}
  ~Test_obj() override { log().push_back("delete " + name); }

  Kobject_dynamic_type dynamic_type() override { return { &type_desc, this }; }
  void invoke(Unsigned8, Unsigned8, Mword *, Mword *) override {}
  bool put() override
  {
    log().push_back("put " + name);
    return put_answer;
  }
  void destroy(Reap_list *reap) override
  {
    Kobject::destroy(reap);
    log().push_back("destroy " + name);
    if (on_destroy)
      on_destroy(reap);
  }

  static Kobject_type_desc const type_desc;

  std::string name;
  bool put_answer = true;
  std::function<void(Reap_list *)> on_destroy;
};

class Test_gate;

// The second interface of Test_gate: every slot reaches the gate.
class Test_gate_ctl : public Kobject_iface
{
public:
  Kobject_dynamic_type dynamic_type() override;
  void initiate_deletion(Reap_list *reap) override;
  Kobject_mappable *map_root() override;
  Kobject_dbg *debug_record() override;
  void invoke(Unsigned8, Unsigned8, Mword *, Mword *) override {}
  // Without object right 0x20 the capability names the plain gate.
  Kobject_iface *downgrade(Unsigned8 removed) override;

  static Kobject_type_desc const type_desc;

private:
  Test_gate *gate();
};

class Test_gate : public Test_obj, public Test_gate_ctl
{
public:
  explicit Test_gate(std::string name = "g") : Test_obj(std::move(name)) {}
  Kobject_dynamic_type dynamic_type() override { return { &type_desc, this }; }
  using Test_obj::invoke;
  using Test_obj::initiate_deletion;
  using Test_obj::map_root;
  using Test_obj::debug_record;
  using Test_obj::downgrade;

  Kobject_iface *plain() { return static_cast<Kobject *>(this); }
  Kobject_iface *control() { return static_cast<Test_gate_ctl *>(this); }

  static Kobject_type_desc const type_desc;
};

// The grace-period wait of the reap list, logged as "rcu_wait".
class Logging_rcu_waiter final : public Rcu_waiter
{
public:
  void rcu_wait() override { log().push_back("rcu_wait"); }
};

// Boots what kernel objects and object spaces need, once per test program;
// each test starts with an empty log and a fresh registry.
class Env
{
public:
  Env();
  ~Env();

  Context ctx;
  Fake_switch_lock_env locks { &ctx, false };
  Logging_rcu_waiter waiter;
};

}
