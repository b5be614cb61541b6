/*
 * Checks that vorq_panic() logs its message, raises an exception on its own thread and then blocks
 * for good, in that order. The fake kernel ends the final wait by throwing Blocked_forever, which
 * lets the test go on.
 */
#include "fake_kernel.h"

#include "q7/panic.h"

#include <string>

namespace {

class Panic : public Fake_kernel_test
{
protected:
  void SetUp() override
  {
    Fake_kernel_test::SetUp();
    // Object 5 takes the log: the text starts at the third message word and its length in bytes is
    // in the second.
    k.objects[5] = [this](Fake::Call const &c, q7_utcb *) {
      logged += std::string(reinterpret_cast<char const *>(&c.utcb.mr[2]), c.mr(1));
      return Fake::Reply{};
    };
    // An exception handler that answers and lets the thread go on.
    k.self = [this](Fake::Call const &c, q7_utcb *) {
      ++exceptions;
      return Fake::Reply{};
    };
  }

  std::string logged;
  unsigned exceptions = 0;
};

}

TEST_F(Panic, logs_raises_once_and_blocks)
{
  EXPECT_THROW(vorq_panic("fatal thing\n"), Fake::Blocked_forever);
  EXPECT_EQ("fatal thing\n", logged);
  EXPECT_EQ(1u, exceptions) << "an answering handler must not see the panic again";

  auto calls = k.calls();
  ASSERT_EQ(3u, calls.size());
  Fake::Call const &ex = calls[1];
  EXPECT_EQ(0xfffff803u, ex.sel);
  EXPECT_EQ(0xfff40003u, ex.tag);
  EXPECT_EQ(0x00020001u, ex.mr(0));
  EXPECT_EQ(0xffffffffu, ex.mr(1));
  EXPECT_EQ(0xffffffffu, ex.mr(2));
  EXPECT_EQ(0xfffff802u, calls[2].sel);
  EXPECT_EQ(0u, calls[2].timeout);
}

TEST_F(Panic, long_message_cut_to_one_log_message)
{
  std::string m(300, 'p');
  EXPECT_THROW(vorq_panic(m.c_str()), Fake::Blocked_forever);
  // Two header words leave 61 of the 63 for text, which is 244 bytes.
  EXPECT_EQ(std::string(244, 'p'), logged);
  EXPECT_EQ(1u, k.calls_to(5).size());
}
