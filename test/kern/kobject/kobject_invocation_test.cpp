// The invocation convention: which operations run, where their reply words
// go, when the reply tag is stored and when the receive phase follows.

#include <gtest/gtest.h>

#include "kern/kobject_invocation.h"

namespace {

using namespace Kobject_invocation;

TEST(Kobject_invocation_test, FlagsAndResultDecideTheReply)
{
  // Untouched differs from every result the operation can return, so a tag that was never stored
  // can be told from one that was.
  enum : Mword { Untouched = 0x5a5a, Ok = 0x00000001, Failed_ipc = 0x8000, No_reply = 0x2000,
                 Refused = 0xffea0000 };
  // A send without a receive phase stores the tag only for an IPC failure. With a receive phase
  // the result is stored, unless it is No_reply, which leaves the tag alone and goes on to wait. A
  // failure wins over No_reply: 0x8000 | 0x2000 is stored and no wait follows.
  struct
  {
    char const *what;
    Unsigned8 flags;
    Mword result;
    bool runs;
    bool into_caller_utcb;
    Mword tag_after;
    Next next;
  } const cases[] = {
    { "send only: no reply stored", Send, Ok, true, false, Untouched, Done },
    { "send only: a refusal is no IPC failure", Send, Refused, true, false, Untouched, Done },
    { "send only: an IPC failure is stored", Send, Failed_ipc, true, false, Failed_ipc, Done },
    { "call: the reply", Send | Receive, Ok, true, true, Ok, Done },
    { "call: a refusal is the reply", Send | Receive, Refused, true, true, Refused, Done },
    { "call: no reply now, closed wait", Send | Receive, No_reply, true, true, Untouched, Receive_closed },
    { "send and open wait, no reply now", Send | Receive | Open_wait, No_reply, true, true, Untouched, Receive_open },
    { "send and open wait, a failure", Send | Receive | Open_wait, Failed_ipc | No_reply, true, true,
      Failed_ipc | No_reply, Done },
    { "receive only", Receive, Ok, false, false, Untouched, Receive_closed },
    { "open wait only", Receive | Open_wait, Ok, false, false, Untouched, Receive_open },
    { "nothing", 0, Ok, false, false, Untouched, Done },
  };
  for (auto const &c : cases)
    {
      Mword frame[5] = { Untouched };
      // Left unset, as only its address is compared.
      Mword caller_utcb[Utcb_words];
      bool ran = false;
      // Stays null when the operation does not run, so the buffer is checked only for cases that
      // run it.
      Mword *out = nullptr;
      Next const n = run(c.flags, frame, caller_utcb, [&](Mword *utcb) {
        ran = true;
        out = utcb;
        return c.result;
      });
      EXPECT_EQ(ran, c.runs) << c.what;
      if (c.runs)
        {
          EXPECT_EQ(out, c.into_caller_utcb ? caller_utcb : scratch_utcb) << c.what;
        }
      EXPECT_EQ(frame[0], c.tag_after) << c.what;
      EXPECT_EQ(n, c.next) << c.what;
    }
}

}
