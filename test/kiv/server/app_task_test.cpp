// The parent of a started program: signals other than the exit are
// acknowledged, bad requests refused; the exit says a non-zero value and
// takes the program's thread, task and region map with the parent.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app_fixture.h"
#include "region_map.h"
#include "server_loop.h"

namespace {

enum : q7_umword_t { Parent = 0x4002, Unmap_and_delete = 0xc0000002 };

class Parent_object : public App_fixture
{
protected:
  void SetUp() override
  {
    App_fixture::SetUp();
    task = slots.alloc();
    thread = slots.alloc();
    app->set_slots(task, thread);
  }
  void TearDown() override { delete alloc; }

  int signal(std::initializer_list<q7_umword_t> words, int proto = Parent)
  {
    return q7_msgtag_label(Kiv::handle_request(request(proto, words), app->label(), u));
  }
  // The slots the own task deleted, in order.
  std::vector<q7_umword_t> deleted()
  {
    std::vector<q7_umword_t> r;
    for (Fake::Call const &c : k.calls_to(Task_slot))
      if (q7_msgtag_label(c.tag) == -11 && c.mr(0) == 1 && c.mr(1) == Unmap_and_delete)
        r.push_back(c.mr(2) & ~0xfffu);
    return r;
  }

  Q7::Cap task, thread;
};

TEST_F(Parent_object, other_signals_and_bad_requests_leave_the_program)
{
  ASSERT_NE(app->rm(), nullptr);
  EXPECT_TRUE(app->rm()->registered());
  EXPECT_EQ(signal({ 0, 9, 0 }), 0);
  EXPECT_EQ(signal({ 0, 0 }), -1001);
  EXPECT_EQ(signal({ 1, 0, 0 }), -38);
  EXPECT_EQ(signal({ 0, 0, 0 }, 0x4005), -39);
  EXPECT_TRUE(deleted().empty());
  delete app;
}

TEST_F(Parent_object, the_exit_reports_and_tears_the_program_down)
{
  q7_umword_t const rm_gate = app->rm()->obj_cap().cap();
  std::string const line = "KIV: task " + [&] {
    char b[16];
    std::snprintf(b, sizeof b, "%lx", (unsigned long)app);
    return std::string(b);
  }() + " exited with 3\n";
  testing::internal::CaptureStdout();
  int const label = signal({ 0, 0, 3 });
  std::fflush(stdout);
  EXPECT_EQ(label, -1000);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
  std::vector<q7_umword_t> const gone = deleted();
  // The map's gate first, then the thread, then the task.
  ASSERT_EQ(gone.size(), 3u);
  EXPECT_EQ(gone[0], rm_gate);
  EXPECT_EQ(gone[1], thread.cap());
  EXPECT_EQ(gone[2], task.cap());
  EXPECT_FALSE(slots.is_allocated(task.cap() >> 12));
}

TEST_F(Parent_object, an_exit_with_0_is_silent_and_a_map_gone_before_is_not_touched)
{
  delete app->rm();
  EXPECT_EQ(app->rm(), nullptr);
  k.reset();
  testing::internal::CaptureStdout();
  EXPECT_EQ(signal({ 0, 0, 0 }), -1000);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(deleted(), (std::vector<q7_umword_t>{ thread.cap(), task.cap() }));
}

}
