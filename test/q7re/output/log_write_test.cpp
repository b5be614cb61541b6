/*
 * Sends text to a fake log object and checks how it is cut into IPC messages. The fixture puts a
 * receiver behind capability index 5 and fills the message registers with a pattern; each test
 * then writes, and expect_chunks() compares the recorded calls with the expected sizes. It also
 * checks that the registers hold the pattern again, since a caller may be using them.
 */
#include "fake_kernel.h"

#include "q7/log.h"
#include "q7/out_stream.h"

#include <cstring>
#include <string>

namespace {

class Log_write : public Fake_kernel_test
{
protected:
  void SetUp() override
  {
    Fake_kernel_test::SetUp();
    k.objects[5] = [this](Fake::Call const &c, q7_utcb *) {
      received.push_back(std::string(reinterpret_cast<char const *>(&c.utcb.mr[2]), c.mr(1)));
      return Fake::Reply{};
    };
    // Each register gets a different value, so one restored from the wrong place shows as well.
    for (unsigned i = 0; i < Q7_UTCB_MR_COUNT; ++i)
      u->mr[i] = 0xc0de0000 + i;
    memcpy(before, u->mr, sizeof(before));
  }

  std::string text(unsigned n)
  {
    std::string t;
    for (unsigned i = 0; i < n; ++i)
      t += char('a' + i % 26);
    return t;
  }

  void expect_chunks(std::vector<unsigned> const &sizes)
  {
    auto calls = k.calls_to(5);
    ASSERT_EQ(sizes.size(), calls.size());
    for (size_t i = 0; i < sizes.size(); ++i)
      {
        EXPECT_EQ(0x5001u, calls[i].sel);
        EXPECT_EQ(0u, calls[i].timeout);
        // Two words for the zero and the length, then the text rounded up to words: 244 bytes give
        // 2 + 61 = 63, and 12 bytes give 5.
        EXPECT_EQ(0xfff32000u | (2 + (sizes[i] + 3) / 4), calls[i].tag);
        EXPECT_EQ(0u, calls[i].mr(0));
        EXPECT_EQ(sizes[i], calls[i].mr(1));
      }
    EXPECT_EQ(0, memcmp(before, u->mr, sizeof(before))) << "message registers restored";
  }

  std::vector<std::string> received;
  q7_umword_t before[64];
};

}

TEST_F(Log_write, five_hundred_bytes_in_three_messages)
{
  std::string t = text(500);
  q7_log_write(0x5000, t.data(), t.size());
  expect_chunks({ 244, 244, 12 });
  EXPECT_EQ(t, received[0] + received[1] + received[2]);
}

TEST_F(Log_write, log_stream_sends_six_hundred_bytes_in_three_messages)
{
  std::string t = text(600);
  Q7::Log_out_stream s(Q7::Cap(0x5000));
  s.write(t.data(), t.size());
  expect_chunks({ 244, 244, 112 });
  EXPECT_EQ(t, received[0] + received[1] + received[2]);
}

TEST_F(Log_write, low_bits_of_the_capability_do_not_change_the_selector)
{
  q7_log_write(0x5003, "hi", 2);
  expect_chunks({ 2 });
}

TEST_F(Log_write, an_ipc_error_drops_the_rest)
{
  std::string t = text(500);
  // Index 6 has no object, so the first of three messages fails and the other two must not be
  // sent.
  q7_log_write(0x6000, t.data(), t.size());  // an empty slot
  ASSERT_EQ(1u, k.calls().size());
  EXPECT_EQ(0, memcmp(before, u->mr, sizeof(before)));
}

TEST_F(Log_write, empty_text_sends_nothing)
{
  q7_log_write(0x5000, "", 0);
  EXPECT_TRUE(k.calls().empty());
}
