#pragma once
// Object spaces for host tests: each with a quota of its own, so that a test
// sees what every table page costs and that teardown gives it all back, and
// helpers that read an object's capability list.

#include <memory>
#include <vector>

#include "kern/map_util-obj.h"
#include "kern/obj_space.h"
#include "kern/ram_quota.h"

#include "../kobject/test_kobjects.h"

namespace Obj_space_test {

class Test_quota final : public Ram_quota
{
public:
  explicit Test_quota(Mword limit) : Ram_quota(nullptr, limit) {}
};

enum : Mword
{
  Page = Obj_space::Table_page_size,
  Default_limit = 64 * Page,
};

// A task's quota and its object space.
struct Space
{
  explicit Space(Mword limit = Default_limit) : quota(limit), obj(&quota) {}
  Test_quota quota;
  Obj_space obj;
};

// The entries naming o, newest first, as its list holds them.
std::vector<Obj_space::Entry const *> list_of(Kobject_iface *o);

struct Fixture
{
  Test_kobjects::Env env;
  Reap_list reap;

  // A plain object named n, deleted by the test's end unless reaped.
  Test_kobjects::Test_obj *obj(std::string n);
  // Puts o into slot i of s as its creator.
  void create_in(Kobject_iface *o, Space &s, Mword i);

  std::vector<std::unique_ptr<Test_kobjects::Test_obj>> objects;
};

}
