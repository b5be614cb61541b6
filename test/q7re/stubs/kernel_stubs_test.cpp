/*
 * Checks the plain kernel calls for running a thread and naming an object. They return message
 * tags, so errors found before the call also have to be encoded as tags, with the negative code in
 * the upper 16 bits.
 */
#include "scripted_server.h"

#include "q7/kernel_stubs.h"

#include <cstring>
#include <string>

namespace {

enum : unsigned { Sched_slot = 0x7, Dbg_slot = 0xa };

q7_sched_param const server_params = { 0xff000000, 1, 255, 0 };

using Kernel_stubs = Stub_test;

}

TEST_F(Kernel_stubs, run_thread_message)
{
  serve(Sched_slot, { { 0, {} } });
  EXPECT_EQ(0u, q7_scheduler_run_thread(0x7000, 0x3000, &server_params, u));
  Fake::Call c = to(Sched_slot)[0];
  // Five untyped words, the opcode and four parameters, are followed by one item for the thread.
  EXPECT_EQ(0xfff20045u, c.tag);
  std::vector<q7_umword_t> words(c.utcb.mr, c.utcb.mr + 7);
  EXPECT_EQ(std::vector<q7_umword_t>({ 1, 0xff000000, 1, 255, 0, 8, 0x3030 }), words);
}

TEST_F(Kernel_stubs, run_thread_answers_tags)
{
  // 0xfc15 is -1003 in 16 bits; the invalid thread is caught without a call.
  EXPECT_EQ(0xfc150000u, q7_scheduler_run_thread(0x7000, 0xfffff800, &server_params, u));
  EXPECT_TRUE(k.calls().empty());

  struct Case
  {
    Scripted_reply reply;
    q7_msgtag_t tag;
  } const cases[] = {
    { { -22, { 1, 2 } }, 0xffea0000 },
    { { 0, {}, 32 }, 0xfc170000 },
    { { 0, { 1 } }, q7_msgtag(0, 1, 0, 0) },
  };
  // An error label loses its word count, 32 items become -1001 (0xfc17), and a good tag passes
  // unchanged.
  for (Case const &c : cases)
    {
      serve(Sched_slot, { c.reply });
      EXPECT_EQ(c.tag, q7_scheduler_run_thread(0x7000, 0x3000, &server_params, u));
    }
  // Nothing answers in slot 9, so the error flag must be set.
  EXPECT_EQ(0x8000u, q7_scheduler_run_thread(0x9000, 0x3000, &server_params, u) & 0x8000);
}

TEST_F(Kernel_stubs, object_name_message)
{
  serve(Dbg_slot, { { 0, {} } });
  EXPECT_EQ(0u, q7_debugger_set_object_name(0x3000, "varda0", u));
  Fake::Call c = to(Dbg_slot)[0];
  EXPECT_EQ(0xa003u, c.sel);
  // Four bytes of opcode plus seven of name, with its zero, round up to three words.
  EXPECT_EQ(0xffe90043u, c.tag);
  EXPECT_EQ(0x100u, c.mr(0));
  EXPECT_STREQ("varda0", reinterpret_cast<char const *>(c.utcb.mr) + 4);
  EXPECT_EQ(8u, c.mr(3));
  EXPECT_EQ(0x3037u, c.mr(4));
}

// Names of 240 to 242 characters would put the item's second word behind
// the last message register.
TEST_F(Kernel_stubs, object_name_limits)
{
  serve(Dbg_slot, { { 0, {} } });
  // The invalid capability wins over the excessive length, so it is checked first.
  EXPECT_EQ(0xffea0000u, q7_debugger_set_object_name(0xfffff800, std::string(300, 'n').c_str(), u));
  for (size_t len : { 240u, 242u, 243u, 300u })
    EXPECT_EQ(0xfc160000u, q7_debugger_set_object_name(0x3000, std::string(len, 'n').c_str(), u))
      << len;
  EXPECT_TRUE(k.calls().empty());

  // 239 characters and the zero fill 60 words behind the opcode, so the item ends exactly at
  // register 62.
  EXPECT_EQ(0u, q7_debugger_set_object_name(0x3000, std::string(239, 'n').c_str(), u));
  Fake::Call c = to(Dbg_slot)[0];
  EXPECT_EQ(0xffe90040u + 61, c.tag);
  EXPECT_EQ(0x3037u, c.mr(62));
}
