#pragma once
// Kernel objects as user programs reach them: a calling task holds
// capabilities in its table, and every request goes through the object's
// invoke with the rights of the capability it names, as the system call
// does. The root pager's memory is there to be mapped, the factory types
// are registered, and each test has a factory of its own with a limit.

#include <gtest/gtest.h>

#include <vector>

#include "kern/factory.h"
#include "kern/fpage.h"
#include "kern/reap_list.h"
#include "kern/task.h"
#include "kern/varda0_task.h"

namespace Test_kobjects {
class Env;
}

namespace Task_test {

enum : Mword
{
  Mr_words = 128,
  Error_word = 0x1ec / 4,
  Br0 = 0x100 / 4,
  Call = 3,               // selector flags: send and receive
  Send_only = 1,
  Factory_limit = 1 << 20,
  // The caller's slots.
  Self_slot = 1,
  Factory_slot = 2,
};

constexpr Mword tag(int label, unsigned words, unsigned items = 0)
{
  return (Mword(Unsigned16(label)) << 16) | (items << 6) | words;
}

constexpr Mword mem_fpage(Address addr, Mword order, Mword rights = 7)
{
  return (addr & ~0xfffu) | (order << 6) | (q7_fpage::Memory << 4) | rights;
}

constexpr Mword obj_fpage(Mword index, Mword order = 0, Mword rights = 0xf)
{
  return (index << 12) | (order << 6) | (q7_fpage::Obj << 4) | rights;
}

// The label of a reply tag.
inline int label(Mword tag) { return Signed16(tag >> 16); }

// The kernel's boot steps the objects need, once per program.
Varda0_task *boot();

// The kernel objects' environment of one test (registry, locks on).
Test_kobjects::Env *new_env();
void delete_env(Test_kobjects::Env *e);
// Switch locks the test's context holds.
int locks_held(Test_kobjects::Env *e);

struct Fixture : testing::Test
{
  Test_kobjects::Env *env = new_env();
  Varda0_task *root = boot();
  Mword utcb[Mr_words] = {};
  Task *me = nullptr;      // the calling task
  Factory *factory = nullptr;
  Mword factory_base = 0;  // what the factory's quota holds before the test creates anything

  ~Fixture() override { delete_env(env); }
  void SetUp() override;
  void TearDown() override;
  int locks_held() const { return Task_test::locks_held(env); }

  // Writes the untyped words and then the items into the UTCB; returns the
  // request tag with label.
  Mword message(int label, std::vector<Mword> const &words, std::vector<Mword> const &items = {});

  // Invokes slot of the caller's table with tag and the words in utcb;
  // returns the result tag (the frame's word 0 afterwards).
  Mword invoke(Mword slot, Mword tag, Mword flags = Call);

  // A create request through the factory in slot through (the test's
  // factory unless named) for label with the extra words (MR1 on) and
  // items, the new capability into slot; the result tag.
  Mword create(Mword slot, int label, std::initializer_list<Mword> words = {},
               std::initializer_list<Mword> items = {}, Mword through = Factory_slot);

  // The object in slot of t's table with its two rights, or null.
  static Kobject_iface *cap(Task *t, Mword slot, Unsigned8 *rights = nullptr);
  // Puts a copy of slot from into slot to of the caller's table with the
  // two operation rights given.
  void copy_cap(Mword from, Mword to, Unsigned8 rights);
  // Removes the caller's capability in slot (deleting its object when it
  // was the last) and processes what went.
  void drop_cap(Mword slot);

  // The root pager's page at phys into t at virt.
  void give_page(Task *t, Address phys, Address virt);
  static bool has_page(Task *t, Address virt);

  Reap_list reap;
};

}
