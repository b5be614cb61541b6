/*
 * Runs the whole server loop against a scripted kernel. A test queues messages with request() or
 * directly in k.incoming, and run() lets the loop receive, dispatch to the Service object and
 * reply until the script ends. What is checked are the recorded kernel calls: the selector tells a
 * plain wait from a reply, the tag holds the answer, and the timeout and buffer registers show how
 * the wait was set up. Since calls[0] is the first wait, the answer to the first request is in
 * calls[1]. Expired timeouts leave their names in fired, which SetUp() clears.
 */
#include "cap_fixture.h"

#include "q7/protocols.h"
#include "q7/re/util/registry_server.h"
#include "q7/runtime_error.h"

#include <stdexcept>
#include <string>

using Server = Vorq::Util::Registry_server<Vorq::Util::Br_manager_timeout_hooks>;

namespace {

enum : int { Proto = 0x4100 };

enum Op : q7_umword_t
{
  Op_increment,
  Op_no_reply,
  Op_throw_code,
  Op_throw_int,
  Op_throw_long,
  Op_throw_oom,
  Op_arm,          // words 1 and 3 the expiry, word 2 which timeout
  Op_throw_other,
  Op_realloc,
};

std::string fired;

struct Named_timeout : Q7::Ipc_svr::Timeout
{
  explicit Named_timeout(char n) : name(n) {}
  void on_expiry() override { fired += name; }
  char name;
};

struct Service_iface {};

// A service whose first message word selects how dispatch() ends: with a result, an error code, no
// reply or an exception. Its own timeouts let a request arm one through the server interface.
struct Service : Q7::Epiface
{
  static Q7::Type_info const type;

  q7_msgtag_t dispatch(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u) override
  {
    // Recorded before any check, so a test can also see that a message never got here.
    labels.push_back(label);
    if (q7_msgtag_label(tag) == Q7_PROTO_META)
      return Q7::handle_meta_request(type, tag, u);
    if (q7_msgtag_label(tag) != Proto)
      return q7_msgtag(-39, 0, 0, 0);
    switch (u->mr[0])
      {
      case Op_increment: u->mr[0] = u->mr[1] + 1; return q7_msgtag(0, 1, 0, 0);
      case Op_no_reply: return q7_msgtag(-1000, 0, 0, 0);
      case Op_throw_code: throw Q7::Runtime_error(-22, "bad");
      case Op_throw_int: throw int(7);
      case Op_throw_long: throw long(-5);
      // This call throws and does not return; otherwise control would run on into Op_arm.
      case Op_throw_oom: Q7::throw_out_of_memory();
      case Op_arm:
        // The expiry is 64 bits wide but registers hold 32, so it is put together from two words:
        // 0x10 and 0x2 give 0x200000010.
        server_iface()->add_timeout(u->mr[2] ? &b : &a, u->mr[1] | uint64_t(u->mr[3]) << 32);
        return q7_msgtag(0, 0, 0, 0);
      case Op_throw_other: throw std::logic_error("not ours");
      case Op_realloc: return q7_msgtag(server_iface()->realloc_rcv_cap(0), 0, 0, 0);
      default: return q7_msgtag(-38, 0, 0, 0);
      }
  }

  // Two items take slots 0 and 1 at registration, which the buffer test relies on.
  Q7::Type_info::Demand_t buffer_demand() const override { return { 2 }; }

  std::vector<q7_umword_t> labels;
  Named_timeout a{ 'A' }, b{ 'B' };
};

Q7::Type_info const Service::type = { &typeid(Service_iface), nullptr, 0, Proto };

class Loop : public Server_test
{
protected:
  void SetUp() override
  {
    Server_test::SetUp();
    fired.clear();
    k.objects[0x20] = [](Fake::Call const &, q7_utcb *) { return Fake::Reply{}; };
    ASSERT_EQ(Q7::Cap(0x20000), server.registry()->register_object_by_name(&svc, "svr"));
    // Drops the calls made by the registration, so that calls()[0] is the first wait of the loop.
    k.reset();
  }

  // The kernel delivers the label with rights in its low bits, hence the added 1. The word count
  // in the tag comes from the vector, and at is the clock time of arrival.
  void request(std::vector<q7_umword_t> words, int proto = Proto, uint64_t at = 0)
  {
    k.incoming.push_back(
      Fake::Incoming{ at, q7_msgtag(proto, unsigned(words.size()), 0, 0), svc.label() | 1, words });
  }

  // The loop runs until the script is used up.
  void run() { EXPECT_THROW(server.loop(u), Fake::Script_done); }

  std::vector<q7_cap_sel_t> selectors()
  {
    std::vector<q7_cap_sel_t> r;
    for (Fake::Call const &c : k.calls())
      r.push_back(c.sel);
    return r;
  }

  static Vorq::Env make_env(Vorq::Env::Cap_entry const *caps)
  {
    Vorq::Env e{};
    e.main_thread = 0x3000;
    e.factory = 0x2000;
    e.caps = caps;
    return e;
  }

  Vorq::Env::Cap_entry caps[2] = { { 0x20000, 0, "svr" },
                                   { 0xfffff800, Vorq::Env::Cap_entry::End, {} } };
  // Members are built in this order, and each needs the one before: env points to caps, and server
  // to env. They are also destroyed before ~Server_test() clears cap_alloc, so the server's slots
  // can still be given back.
  Vorq::Env env = make_env(caps);
  Server server{ &env, 0 };
  Service svc;
};

enum : q7_cap_sel_t
{
  Wait = Q7_SEL_OPEN_WAIT,
  Reply_wait = Q7_SEL_REPLY_AND_WAIT,
  Reply = Q7_SEL_REPLY,
};

}

TEST_F(Loop, replies_carry_results_and_error_codes)
{
  request({ Op_increment, 41 });
  request({ Op_no_reply });
  request({ Op_throw_code });
  request({ Op_throw_int });
  request({ Op_throw_long });
  request({ Op_throw_oom });
  request({ 0 }, 0x4005);
  request({ 0 }, Q7_PROTO_META);
  run();

  // Eight requests make nine calls. The label -1000 is not sent to the client: after Op_no_reply
  // the loop makes a plain wait where the other requests get a combined reply and wait.
  EXPECT_EQ(std::vector<q7_cap_sel_t>({ Wait, Reply_wait, Wait, Reply_wait, Reply_wait,
                                        Reply_wait, Reply_wait, Reply_wait, Reply_wait }),
            selectors());
  auto calls = k.calls();
  EXPECT_EQ(0u, calls[0].tag);
  EXPECT_EQ(q7_msgtag(0, 1, 0, 0), calls[1].tag);
  EXPECT_EQ(42u, calls[1].mr(0));
  // Exceptions end up as labels: the code of a Runtime_error (0xffea is -22), a thrown int as it
  // is, a thrown long (0xfffb is -5), and -12 for lack of memory.
  EXPECT_EQ(0xffea0000u, calls[3].tag);
  EXPECT_EQ(0x00070000u, calls[4].tag);
  EXPECT_EQ(0xfffb0000u, calls[5].tag);
  EXPECT_EQ(0xfff40000u, calls[6].tag);
  EXPECT_EQ(0xffd90000u, calls[7].tag);
  EXPECT_EQ(q7_msgtag(1, 0, 0, 0), calls[8].tag);
  for (Fake::Call const &c : calls)
    EXPECT_EQ(0x04000000u, c.timeout) << "no timeout queued: unbounded waits";

  ASSERT_FALSE(svc.labels.empty());
  EXPECT_EQ(svc.label() | 1, svc.labels[0]) << "the object sees the label with its rights";
}

TEST_F(Loop, other_exceptions_leave_the_loop)
{
  request({ Op_throw_other });
  // Only exceptions that stand for an error code become replies; this one passes through to the
  // caller of loop().
  EXPECT_THROW(server.loop(u), std::logic_error);
}

// A label of 0 to 3 names no object: -2, not a call through null.
TEST_F(Loop, label_without_an_object)
{
  // Queued directly, because request() always uses the label of the service.
  for (q7_umword_t label : { 0u, 2u, 3u })
    k.incoming.push_back(Fake::Incoming{ 0, q7_msgtag(Proto, 1, 0, 0), label, { 0 } });
  request({ Op_increment, 1 });
  run();
  auto calls = k.calls();
  ASSERT_EQ(5u, calls.size());
  for (int i : { 1, 2, 3 })
    EXPECT_EQ(0xfffe0000u, calls[i].tag);
  EXPECT_EQ(q7_msgtag(0, 1, 0, 0), calls[4].tag);
}

TEST_F(Loop, receive_buffers_before_every_wait)
{
  request({ Op_increment, 1 });
  request({ Op_realloc });
  request({ Op_increment, 1 });
  run();
  auto calls = k.calls();
  ASSERT_EQ(4u, calls.size());
  for (Fake::Call const &c : calls)
    {
      EXPECT_EQ(0u, c.utcb.br[0]);
      EXPECT_EQ(0u, c.utcb.br[3]) << "two items, then the terminator";
    }
  EXPECT_EQ(slot(0) | 0xa, calls[0].utcb.br[1]);
  EXPECT_EQ(slot(1) | 0xa, calls[0].utcb.br[2]);
  EXPECT_EQ(0u, q7_msgtag_label(calls[3].tag));
  // Slots 0 and 1 were in use when the replacement was taken, so it is slot(2).
  EXPECT_EQ(slot(2) | 0xa, calls[3].utcb.br[1]) << "a fresh slot after the reallocation";
}

// A timeout already due when a reply is ready: the reply goes alone, the
// timeout fires, then the loop waits.
TEST_F(Loop, past_due_timeout_sends_the_reply_alone)
{
  k.clock = 100;
  request({ Op_arm, 50, 0, 0 }, Proto, 100);
  run();
  EXPECT_EQ(std::vector<q7_cap_sel_t>({ Wait, Reply, Wait }), selectors());
  auto calls = k.calls();
  // The lower half of the timeout now points to an absolute time, whose low word is in br[57] and
  // high word in br[58]. With nothing queued this half is 0.
  EXPECT_EQ(0x04008038u, calls[1].timeout);
  EXPECT_EQ(50u, calls[1].utcb.br[57]);
  EXPECT_EQ(0u, calls[1].utcb.br[58]);
  EXPECT_EQ("A", fired);
  EXPECT_EQ(0x04000000u, calls[2].timeout);
}

TEST_F(Loop, timeouts_bound_the_wait_and_equal_ones_fire_last_queued_first)
{
  request({ Op_arm, 500, 0, 0 });
  request({ Op_arm, 500, 1, 0 });
  run();
  auto calls = k.calls();
  ASSERT_EQ(4u, calls.size());
  // This call answers the second request and then waits until 500. Its reply is gone by the time
  // both timeouts fire, so the loop goes on with a plain wait.
  EXPECT_EQ(Reply_wait, calls[2].sel);
  EXPECT_EQ(0x04008038u, calls[2].timeout);
  EXPECT_EQ(500u, calls[2].utcb.br[57]);
  EXPECT_EQ("BA", fired);
  EXPECT_EQ(500u, k.clock);
  EXPECT_EQ(Wait, calls[3].sel);
  EXPECT_EQ(0x04000000u, calls[3].timeout);
}

TEST_F(Loop, expiry_beyond_32_bits)
{
  request({ Op_arm, 0x10, 0, 0x2 });
  run();
  auto calls = k.calls();
  ASSERT_EQ(3u, calls.size());
  EXPECT_EQ(0x04008038u, calls[1].timeout);
  EXPECT_EQ(0x10u, calls[1].utcb.br[57]);
  EXPECT_EQ(0x2u, calls[1].utcb.br[58]);
  EXPECT_EQ(0x200000010ull, k.clock);
  EXPECT_EQ("A", fired);
}

// Senders still queued for an object that went away were sent on to the
// null handler: they get -39, or the meta protocol's answer.
TEST_F(Loop, messages_for_the_null_handler)
{
  server.registry()->unregister_object(&svc, false);
  // Drops the calls made by unregistering, so that only those of the loop are counted.
  k.reset();
  q7_umword_t null_label = server.registry()->null_handler()->label();
  k.incoming.push_back(Fake::Incoming{ 0, q7_msgtag(Proto, 1, 0, 0), null_label, { 0 } });
  k.incoming.push_back(Fake::Incoming{ 0, q7_msgtag(Q7_PROTO_META, 1, 0, 0), null_label, { 0 } });
  run();
  auto calls = k.calls();
  ASSERT_EQ(3u, calls.size());
  EXPECT_EQ(0xffd90000u, calls[1].tag);
  // Word 0 asks for the number of interfaces, and the null handler has one.
  EXPECT_EQ(q7_msgtag(1, 0, 0, 0), calls[2].tag);
  EXPECT_TRUE(svc.labels.empty());
}

TEST_F(Loop, zero_expiry_keeps_the_waits_unbounded)
{
  request({ Op_arm, 0, 0, 0 });
  request({ Op_increment, 1 });
  run();
  // Arming with expiry 0 leaves nothing queued: the waits stay unbounded.
  for (Fake::Call const &c : k.calls())
    EXPECT_EQ(0x04000000u, c.timeout);
  EXPECT_EQ("", fired);
}

TEST_F(Loop, failed_waits_fire_due_timeouts_and_wait_again)
{
  request({ Op_arm, 300, 0, 0 });
  // The last field makes this a failed receive and not a message, so there is nothing to dispatch
  // or to answer.
  k.incoming.push_back(Fake::Incoming{ 400, 0, 0, {}, 0x7 });  // canceled at 400
  request({ Op_increment, 1 }, Proto, 400);
  run();
  // the bounded wait ends at 300, A fires, the open wait fails at 400 and
  // is made again
  EXPECT_EQ(std::vector<q7_cap_sel_t>({ Wait, Reply_wait, Wait, Wait, Reply_wait }), selectors());
  EXPECT_EQ("A", fired);
  EXPECT_EQ(0x04000000u, k.calls()[2].timeout);
  EXPECT_EQ(400u, k.clock);
}
