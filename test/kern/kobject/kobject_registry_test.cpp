// The registry numbers objects in creation order and finds an object from
// any address inside it.

#include <gtest/gtest.h>

#include <memory>

#include "kern/kobject_dbg.h"

#include "test_kobjects.h"

namespace {

using Test_kobjects::Test_obj;

struct Kobject_registry_test : testing::Test
{
  Test_kobjects::Env env;
};

// A debugger record that logs its deletion.
class Name_record final : public Kobject_extension
{
public:
  // Linking puts the record at the front of the owner's list, so the newest record comes first.
  Name_record(Kobject_dbg *owner, std::string name) : _name(std::move(name)) { link(owner); }
  ~Name_record() override { Test_kobjects::log().push_back("unname " + _name); }
  char const *type_tag() const override { return "Name_record"; }

private:
  std::string _name;
};

TEST_F(Kobject_registry_test, IdsFollowCreationOrderAndAreNotReused)
{
  auto a = std::make_unique<Test_obj>("a");
  auto b = std::make_unique<Test_obj>("b");
  EXPECT_EQ(a->debug_id, 0u);
  EXPECT_EQ(b->debug_id, 1u);

  // Frees id 0 before the next object is made; c still gets 2, so a stale id cannot name a newer
  // object.
  a.reset();
  Test_obj c("c");
  EXPECT_EQ(c.debug_id, 2u);
}

TEST_F(Kobject_registry_test, AnAddressInsideAnObjectNamesItsId)
{
  auto a = std::make_unique<Test_obj>("a");
  auto b = std::make_unique<Test_obj>("b");
  // The last byte that still belongs to b, the far edge of the range the registry has to accept.
  char const *const inside_b = reinterpret_cast<char const *>(b.get()) + sizeof(Test_obj) - 1;
  int outside = 0;
  EXPECT_EQ(Kobject_registry::id_of(inside_b), 1);
  EXPECT_EQ(Kobject_registry::id_of(a.get()), 0);
  EXPECT_EQ(Kobject_registry::id_of(&outside), -1);
  EXPECT_EQ(Kobject_registry::find_node(inside_b), static_cast<Kobject_dbg *>(b.get()));
  EXPECT_EQ(Kobject_registry::find_by_id(1), static_cast<Kobject_dbg *>(b.get()));
  // An id nobody has gives the head of the registry, not null, so callers must compare against
  // head().
  EXPECT_EQ(Kobject_registry::find_by_id(2), Kobject_registry::head());
}

TEST_F(Kobject_registry_test, DebuggerRecordsUnlinkThemselvesFromAnyPlaceInTheList)
{
  Test_obj a("a");
  auto *const first = new Name_record(&a, "first");
  auto *const middle = new Name_record(&a, "middle");
  auto *const last = new Name_record(&a, "last");
  // The list is last, middle, first at this point. Removing the middle one must join its
  // neighbours, and removing the front one must move the owner's head pointer.
  delete middle;
  EXPECT_EQ(a.debug_extensions, last);
  EXPECT_EQ(last->next, first);
  delete last;
  EXPECT_EQ(a.debug_extensions, first);
  // The back link points at the pointer that leads to the record, here the owner's own field, so
  // unlinking needs no special case for the front.
  EXPECT_EQ(first->pprev, &a.debug_extensions);
  delete first;
  EXPECT_EQ(a.debug_extensions, nullptr);
}

TEST_F(Kobject_registry_test, DeletedObjectLeavesTheRegistryWithItsDebuggerRecords)
{
  auto a = std::make_unique<Test_obj>("a");
  // Kept as a plain address for the lookup after the deletion; it is not dereferenced here.
  void const *const at = a.get();
  // The test never deletes these records: they go with the object they are linked to.
  new Name_record(a.get(), "first");
  new Name_record(a.get(), "second");

  a.reset();
  EXPECT_EQ(Kobject_registry::id_of(at), -1);
  // The body of ~Test_obj logs first, then the base part takes its records down from the front of
  // the list, newest first.
  EXPECT_EQ(Test_kobjects::log(),
            (std::vector<std::string> { "delete a", "unname second", "unname first" }));
}

}
