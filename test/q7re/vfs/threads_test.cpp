// The file system shared by threads: descriptors, anonymous mappings and
// capability slots taken and given back by several threads at once each
// go to one thread; the lock's holder may take it again.

#include "vfs_fixture.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "q7/re/util/thread_lock.h"

namespace {

using namespace Vfs_test;

constexpr int Threads = 4;

class Shared_by_threads : public Vfs_fixture
{
protected:
  void SetUp() override
  {
    Vfs_fixture::SetUp();
    make_vfs();
    // Slot 0x40 lies below First_free_slot, so no thread can be given it by the allocator.
    file_at(0x40, "x");
  }
  // Calls work once per thread with ids 0 to 3 and returns after the last has ended, so checks
  // made afterwards see a settled state.
  void run(std::function<void(int)> const &work)
  {
    std::vector<std::thread> ts;
    for (int id = 0; id < Threads; ++id)
      ts.emplace_back(work, id);
    for (auto &t : ts)
      t.join();
  }
};

TEST_F(Shared_by_threads, a_descriptor_goes_to_one_thread_at_a_time)
{
  constexpr int Rounds = 3000;
  // 0 means unowned; a thread enters id + 1, so that thread 0 can be told from nobody.
  std::atomic<int> owner[Vfs::Max_fds] = {};
  std::atomic<int> clashes{ 0 };
  run([&](int id) {
    for (int i = 0; i < Rounds; ++i)
      {
        Ref<File> f(new Dataspace_file(Q7::Cap(0x40 << 12)));
        int const fd = fs->alloc_fd(f);
        ASSERT_GE(fd, 3);
        int none = 0;
        if (!owner[fd].compare_exchange_strong(none, id + 1) || fs->get_file(fd).get() != f.get())
          ++clashes;
        // Must come before free_fd: once the number is free another thread may get it at once, and
        // its claim would count as a clash.
        owner[fd] = 0;
        if (fs->free_fd(fd).get() != f.get())
          ++clashes;
      }
  });
  EXPECT_EQ(clashes, 0);
  for (int fd = 3; fd < Vfs::Max_fds; ++fd)
    EXPECT_FALSE(fs->get_file(fd)) << fd;
}

TEST_F(Shared_by_threads, anonymous_mappings_made_at_once_get_their_own_part_of_the_pool)
{
  constexpr int Mappings = 40;
  constexpr q7_umword_t Size = 2 * 4096;
  // One vector per thread, so push_back needs no lock.
  std::vector<q7_umword_t> made[Threads];
  run([&](int id) {
    for (int i = 0; i < Mappings; ++i)
      {
        q7_umword_t a;
        ASSERT_EQ(fs->mmap2(0, Size, Prot_read | Prot_write, Map_private | Map_anonymous, -1, 0, &a),
                  0);
        made[id].push_back(a);
      }
  });
  // Different addresses would not prove separate memory, so the offsets into the pool are
  // compared: a repeated one makes insert fail. 4 threads with 40 mappings each must give 160
  // offsets.
  std::set<uint64_t> offsets;
  for (auto const &m : made)
    for (q7_umword_t a : m)
      EXPECT_TRUE(offsets.insert(map->find_region(a, a)->handler.offset()).second) << a;
  EXPECT_EQ(offsets.size(), size_t(Threads * Mappings));
}

TEST_F(Shared_by_threads, a_capability_slot_goes_to_one_thread_at_a_time)
{
  constexpr int Rounds = 3000;
  std::atomic<int> owner[Vorq::Util::Counting_cap_alloc::Size] = {};
  std::atomic<int> clashes{ 0 };
  run([&](int id) {
    for (int i = 0; i < Rounds; ++i)
      {
        Q7::Cap const c = alloc->alloc();
        ASSERT_TRUE(c.is_valid());
        // The allocator's slots start at First_free_slot, the array at 0.
        unsigned const slot = slot_of(c.cap()) - First_free_slot;
        int none = 0;
        if (!owner[slot].compare_exchange_strong(none, id + 1))
          ++clashes;
        owner[slot] = 0;
        alloc->free(c, Q7::Cap(), 0);
      }
  });
  EXPECT_EQ(clashes, 0);
}


// As a signal handler does that interrupted the holder.
TEST(Thread_lock, its_holder_takes_it_again_and_another_thread_waits_for_the_last_unlock)
{
  Vorq::Util::Thread_lock l;
  l.lock();
  l.lock();
  // One of two locks is undone, so this thread still holds it and other has to wait.
  l.unlock();
  std::atomic<bool> got{ false };
  std::thread other([&] {
    l.lock();
    got = true;
    l.unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(got);
  // Has to precede join, which would otherwise wait for a thread that waits for this lock.
  l.unlock();
  other.join();
  EXPECT_TRUE(got);
}

}
