/*
 * Checks name space queries at three levels. query_raw() sends one message and validates the
 * reply, resolve() follows partial answers from one name space to the next, and query() repeats
 * the attempt while the answer is -11 and time is left. Replies come from answer(), which lays out
 * the flags, the unresolved rest of the name and one item.
 */
#include "scripted_server.h"

#include "q7/re/namespace.h"
#include "q7/sleep.h"

#include <cstring>
#include <string>

using Q7::Cap;
using Vorq::Namespace;

namespace {

enum : unsigned { Ns_slot = 0x42, Sub_slot = 0x60, Log_slot = 0x5 };

// A reply of flags, rest and the rest's bytes from byte 8; one item.
Scripted_reply answer(int label, std::string const &rest, q7_umword_t item0 = 0x38,
                      q7_umword_t item1 = 0)
{
  // The byte count is rounded up to whole words: "abc" and "vorq" both need one word behind the
  // two header words. The item follows there, placed by serve().
  std::vector<q7_umword_t> w(2 + (rest.size() + 3) / 4, 0);
  w[0] = 0x7;
  w[1] = q7_umword_t(rest.size());
  memcpy(reinterpret_cast<char *>(w.data()) + 8, rest.data(), rest.size());
  return Scripted_reply{ label, w, 1, 0, { item0, item1 } };
}

class Ns_test : public Stub_test
{
protected:
  std::string name_sent(Fake::Call const &c)
  {
    // The name has no terminator in the message, so its length comes from word 1.
    return std::string(reinterpret_cast<char const *>(c.utcb.mr) + 8, c.mr(1));
  }

  Namespace ns{ Cap(Ns_slot << 12) };
};

}

TEST_F(Ns_test, query_raw_message_and_answer)
{
  serve(Ns_slot, { answer(0, "") });
  Namespace::Answer a;
  EXPECT_EQ(0, ns.query_raw("rom/vorq", 8, 0x5000a, &a));
  Fake::Call c = to(Ns_slot)[0];
  // Four words: opcode, length and eight bytes of name.
  EXPECT_EQ(q7_msgtag(0x4001, 4, 0, 0), c.tag);
  EXPECT_EQ(0u, c.mr(0));
  EXPECT_EQ("rom/vorq", name_sent(c));
  EXPECT_EQ(0x5000au, c.utcb.br[1]);
  EXPECT_EQ(0u, c.utcb.br[2]);
  EXPECT_EQ(7u, a.flags);
  EXPECT_EQ(0x38u, a.item[0]);
}

TEST_F(Ns_test, query_raw_limits_and_reply_checks)
{
  Namespace::Answer a;
  // The name starts at byte 8, so 245 characters would end at byte 253, one past the 252 bytes of
  // message registers.
  std::string long_name(245, 'x');
  EXPECT_EQ(-1002, ns.query_raw(long_name.c_str(), 245, 0xa, &a));
  EXPECT_TRUE(k.calls().empty());

  serve(Ns_slot, { { 0, { 7, 0 } } });  // no item
  EXPECT_EQ(-1001, ns.query_raw("a", 1, 0xa, &a));
  serve(Ns_slot, { { -2, {} } });
  EXPECT_EQ(-2, ns.query_raw("a", 1, 0xa, &a));
}

// A rest longer than the reply would be left out silently and a partial
// answer would look complete: such a reply is broken.
TEST_F(Ns_test, rest_that_does_not_fit_is_a_short_reply)
{
  Scripted_reply r = answer(0x20, "abc");
  // The reply claims 40 bytes of rest, but only one word follows the header.
  r.words[1] = 40;
  serve(Ns_slot, { r });
  Namespace::Answer a;
  EXPECT_EQ(-1001, ns.query_raw("x/abc", 5, 0xa, &a));
  EXPECT_EQ(-1001, ns.resolve("x/abc", 5, Cap(0x50000), nullptr, true));
}

TEST_F(Ns_test, resolve_follows_partial_answers)
{
  // The first answer leaves "vorq" unresolved and delivers a name space into slot 0x50. The second
  // query goes there and receives into the same slot, so the final object replaces the
  // intermediate name space.
  serve(Ns_slot, { answer(0x20, "vorq") });
  serve(0x50, { answer(0, "") });
  EXPECT_EQ(0, ns.resolve("rom/vorq", 8, Cap(0x50000), nullptr, true));
  ASSERT_EQ(1u, to(Ns_slot).size());
  ASSERT_EQ(1u, to(0x50).size()) << "the rest goes to the name space received";
  EXPECT_EQ("vorq", name_sent(to(0x50)[0]));
  EXPECT_EQ(0x5000au, to(0x50)[0].utcb.br[1]);
}

TEST_F(Ns_test, resolve_without_follow_and_local_references)
{
  serve(Ns_slot, { answer(0x20, "vorq") });
  EXPECT_EQ(0x20, ns.resolve("rom/vorq", 8, Cap(0x50000), nullptr, false));

  // A local reference ends the lookup with 4 although some of the name is left. Passing a place
  // for the reference also changes the receive word from 0x5000a to 0x5000e.
  serve(Ns_slot, { answer(0x20, "vorq", 0x3c, 0x1234) });
  q7_umword_t ref = 0;
  EXPECT_EQ(4, ns.resolve("rom/vorq", 8, Cap(0x50000), &ref, true));
  EXPECT_EQ(0x1234u, ref);
  EXPECT_EQ(0x5000eu, to(Ns_slot).back().utcb.br[1]);

  // A partial label with an empty rest leaves nothing to look up and counts as success.
  serve(Ns_slot, { answer(0x20, "") });
  EXPECT_EQ(0, ns.resolve("rom/", 4, Cap(0x50000), nullptr, true));
  EXPECT_EQ(0, ns.resolve("", 0, Cap(0x50000), nullptr, true));
}

TEST_F(Ns_test, resolve_into_an_invalid_slot_is_fatal)
{
  // The slot accepts calls with an empty reply, so the test ends in the endless sleep that the
  // fake kernel turns into an exception.
  k.objects[Log_slot] = [](Fake::Call const &, q7_utcb *) { return Fake::Reply{}; };
  EXPECT_THROW(ns.resolve("a", 1, Cap(), nullptr, true), Fake::Blocked_forever);
}

TEST_F(Ns_test, query_retries_with_growing_sleeps)
{
  serve(Ns_slot, { answer(-11, "") });
  EXPECT_EQ(-11, ns.query("later", 5, Cap(0x50000), 1000, nullptr, true));
  EXPECT_EQ(11u, to(Ns_slot).size());
  std::vector<q7_timeout_t> sleeps;
  for (Fake::Call const &c : k.calls())
    if (c.sel == Q7_SEL_RECV_NOBODY)
      sleeps.push_back(c.timeout);
  std::vector<q7_timeout_t> want;
  // The pause doubles up to 160 ms. Nine sleeps add up to 950 ms, still below 1000, so a tenth
  // follows and brings the sum to 1110; that gives eleven tries.
  for (unsigned ms : { 10, 20, 40, 80, 160, 160, 160, 160, 160, 160 })
    want.push_back(q7_timeout_rel_floor_us(ms * 1000ull));
  EXPECT_EQ(want, sleeps);
}

TEST_F(Ns_test, query_edges)
{
  // The two invalid queries must not use up a reply: the try with timeout 0 still gets -11, and
  // only the last query sees the success.
  serve(Ns_slot, { answer(-11, ""), answer(0, "") });
  EXPECT_EQ(-22, ns.query("", 0, Cap(0x50000), 10, nullptr, true));
  EXPECT_EQ(-22, ns.query("a", 1, Cap(0x50000), -1, nullptr, true));
  EXPECT_EQ(-11, ns.query("a", 1, Cap(0x50000), 0, nullptr, true)) << "timeout 0: one try";
  EXPECT_EQ(0, ns.query_cstr("a", Cap(0x50000), 100, nullptr, true));
  EXPECT_EQ(2u, to(Ns_slot).size());
}
