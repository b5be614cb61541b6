#include "obj_space_fixture.h"

#include <gtest/gtest.h>

#include "kern/kobject_mapdb.h"

namespace Obj_space_test {

std::vector<Obj_space::Entry const *> list_of(Kobject_iface *o)
{
  std::vector<Obj_space::Entry const *> l;
  Obj_space::Entry::Link *const *prev = &o->map_root()->mapping_root;
  for (Obj_space::Entry::Link *e = *prev; e; prev = &e->next, e = e->next)
    {
      // The back links must lead to the word that points at each entry.
      EXPECT_EQ(e->prev, prev);
      l.push_back(Obj_space::Entry::of(e));
    }
  return l;
}

Test_kobjects::Test_obj *Fixture::obj(std::string n)
{
  objects.push_back(std::make_unique<Test_kobjects::Test_obj>(std::move(n)));
  // The test owns it: a reap puts it but leaves the deletion to the test.
  objects.back()->put_answer = false;
  return objects.back().get();
}

void Fixture::create_in(Kobject_iface *o, Space &s, Mword i)
{
  ASSERT_TRUE(map_obj_initially(o, &s.obj, i, &reap));
}

}
