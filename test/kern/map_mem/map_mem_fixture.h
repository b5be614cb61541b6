#pragma once
// Memory map, grant and unmap over real address spaces and the real mapping
// database on a booted test heap: the root pager owns physical memory one to
// one, tasks are fresh spaces with their own quotas, frame locks are on, and
// every test tears its tasks down the way task deletion does and finds each
// quota at 0 and no lock held.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "../switch_lock/fake_switch_lock_sched.h"
#include "kern/fpage.h"
#include "kern/map_mem.h"
#include "kern/ram_quota.h"
#include "kern/space.h"

namespace Map_mem_hw {
// The VTTBR values of the per-VMID flushes and the count of global ones.
extern std::vector<Unsigned64> vmid_flushes;
extern unsigned global_flushes;
}

class Test_quota final : public Ram_quota
{
public:
  explicit Test_quota(Mword limit) : Ram_quota(nullptr, limit) {}
};

class Map_mem_fixture : public ::testing::Test
{
protected:
  enum : Mword
  {
    K4 = 12, M2 = 21, G1 = 30,
    R = 4, W = 2, X = 1, Rw = R | W, Rwx = R | W | X,
    Cached = 0x20 << 8,
    Grant = Map_control::Grant,
    Node = 12,  // the charge of one mapping node
    Table = 4096,
    L1 = 32,
  };

  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // A task with all map permissions (or perms) charged to a quota of limit bytes.
  Space *task(Mword limit = 1 << 20, Unsigned8 perms = Space::Perm_all);
  Test_quota &quota_of(Space *s) { return *static_cast<Test_quota *>(s->ram_quota()); }

  static Space *root();

  // The flexpage of 2^order bytes at addr with rights.
  static q7_fpage mem(Address addr, Mword order, Mword rights = Rwx)
  {
    return q7_fpage((addr & ~0xfffu) | (order << 6) | (q7_fpage::Memory << 4) | rights);
  }

  // Maps send into window with the control bits ctl and the send base.
  Mword map(Space *from, q7_fpage send, Space *to, q7_fpage window, Mword ctl = 0,
            Address send_base = 0)
  {
    return map_mem_fpage(from, send, to, window, Map_control((send_base & ~0xfffu) | ctl));
  }

  struct Looked_up
  {
    bool present;
    Phys_addr phys;
    Page_order order;
    Mword attr;
  };
  static Looked_up lookup(Space *s, Address virt);

  // The physical address s sees at virt (with the offset), or ~0.
  static Unsigned64 phys_at(Space *s, Address virt);

  // Whether the database has a mapping of s at virt.
  static bool in_db(Space *s, Address virt);

  // What the kernel printed while fn ran.
  template<typename F>
  static std::string printed(F fn)
  {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
  }

  // Gives a task the two kernel-user pages at the top of its space.
  static void add_kernel_user_pages(Space *s);

  // Deletes a task as its destruction does: every page and what was mapped
  // on out of it, then the space.
  void destroy(Space *s);

  Context me;
  Fake_switch_lock_env locks { &me };
  std::deque<Test_quota> quotas;
  std::vector<Space *> tasks;
  Mword root_used = 0;
};
