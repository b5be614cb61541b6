// The request loop's calls: an open wait first, then reply-and-wait without
// waiting for the client, and an open wait again after a failed IPC.

#include "varda0_fixture.h"

#include "request_server.h"

namespace {

using namespace Varda0;
using namespace Varda0_test;

class Loop : public Memory_test
{};

// Three scripted messages lead to four calls: the fourth carries the last reply and ends the loop,
// because nothing is left to receive. The failed receive gets no reply, so the call after it is an
// open wait again.
TEST_F(Loop, replies_and_waits_and_starts_over_after_an_error)
{
  ASSERT_TRUE(ram.add_region(mr(0x80000000, 0x807fffff, 0, 7)));
  // The loop has to clear this stale window before its first wait, or a client could map into slot
  // 0xc000.
  u->br[1] = 0xc00a;   // left from earlier calls
  // Label 0xc1 is owner 12, whose page shows up in the second call's reply and in the RAM map.
  k.incoming.push_back(Fake::Incoming{ 0, q7_msgtag(-6, 2, 0, 0), 0xc1, { 0xffffff90, 12 << 6 } });
  k.incoming.push_back(Fake::Incoming{ 0, 0, 0, {}, Fake::Error_receive_timeout });
  k.incoming.push_back(Fake::Incoming{ 0, q7_msgtag(-21, 1, 0, 0), 0xc0, { 0 } });
  Request_server server(ram, io, slab, pool, 0x80002000);
  EXPECT_THROW(server.loop(u), Fake::Script_done);

  std::vector<Fake::Call> const calls = k.calls();
  ASSERT_EQ(calls.size(), 4u);
  struct Want
  {
    q7_cap_sel_t sel;
    q7_timeout_t timeout;
    q7_msgtag_t tag;
  } const want[] = {
    { 0xfffff806, 0, 0 },
    { 0xfffff80f, 0x04000000, 0x40 },
    { 0xfffff806, 0, 0 },
    { 0xfffff80f, 0x04000000, q7_msgtag(1, 0, 0, 0) },
  };
  for (unsigned i = 0; i < 4; ++i)
    {
      EXPECT_EQ(calls[i].sel, want[i].sel) << i;
      EXPECT_EQ(calls[i].timeout, want[i].timeout) << i;
      EXPECT_EQ(calls[i].tag, want[i].tag) << i;
    }
  EXPECT_EQ(calls[0].utcb.br[0], 0u);
  EXPECT_EQ(calls[0].utcb.br[1], 0u);
  EXPECT_EQ(calls[1].mr(0), 0x80000038u);
  EXPECT_EQ(calls[1].mr(1), 0x80000317u);
  EXPECT_EQ(regions(ram).front(), (Region{ 0x80000000, 0x80000fff, 12, 7 }));
}

}
