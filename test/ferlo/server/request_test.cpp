// The backtrace server's requests in its server loop, over the fake
// kernel: what a malformed request is answered, the meta protocol, and the
// order of the work of a good one (the reply, the reads, the exit, the
// capabilities given up).

#include "cap_fixture.h"

#include <string>
#include <vector>

#include "ferlo_server.h"
#include "q7/protocols.h"
#include "q7/re/util/registry_server.h"

using Server = Vorq::Util::Registry_server<Vorq::Util::Br_manager_timeout_hooks>;

namespace {

enum : q7_umword_t
{
  Mapped_cap = 0x38,
  Local_ref = 0x3c,
  Read_address = 0x7fff0010,
  Task_slot = 1,
};

// What the stack printer saw, and the values its reads got.
struct Printed
{
  std::vector<q7_umword_t> pcs;
  std::vector<Q7::Cap> region_maps;
  std::vector<long> reads;
  std::vector<q7_umword_t> values;
} printed;

void fake_print(q7_exc_regs *state, Q7::Cap region_map, Remote_read read, Q7::Cap remote_access)
{
  printed.pcs.push_back(state->ip);
  printed.region_maps.push_back(region_map);
  q7_umword_t v = 0;
  printed.reads.push_back(read(Read_address, &v, 0, remote_access));
  printed.values.push_back(v);
}

class Ferlo : public Server_test
{
protected:
  void SetUp() override
  {
    Server_test::SetUp();
    printed = {};
    k.clock = 100;
    k.objects[0x20] = [](Fake::Call const &, q7_utcb *) { return Fake::Reply{}; };
    ASSERT_EQ(Q7::Cap(0x20000), server.registry()->register_object_by_name(&ferlo, "ferlo"));
    k.reset();
    k.clock = 100;
    k.objects[Task_slot] = [](Fake::Call const &, q7_utcb *) { return Fake::Reply{}; };
  }

  // A request of words (opcode first) and items, each item a pair of words.
  void request(std::vector<q7_umword_t> words, std::vector<q7_umword_t> item_words = {},
               int label = 0)
  {
    unsigned n = unsigned(words.size());
    words.insert(words.end(), item_words.begin(), item_words.end());
    k.incoming.push_back(Fake::Incoming{
      100, q7_msgtag(label, n, unsigned(item_words.size() / 2), 0), ferlo.label() | 1, words });
  }

  static std::vector<q7_umword_t> state_words(q7_umword_t pc)
  {
    std::vector<q7_umword_t> w(1 + Exc_state_words, 0);
    w[1 + 18] = pc;
    return w;
  }

  void good_request(q7_umword_t pc)
  {
    request(state_words(pc), { Mapped_cap, 0, Mapped_cap, 0 });
  }

  void run() { EXPECT_THROW(server.loop(u), Fake::Script_done); }

  // The loop's replies, as their labels.
  std::vector<int> reply_labels()
  {
    std::vector<int> r;
    for (Fake::Call const &c : k.replies())
      r.push_back(q7_msgtag_label(c.tag));
    return r;
  }

  // A remote-access object in slot that answers reads with value.
  void remote_access_at(unsigned slot, q7_umword_t value)
  {
    k.objects[slot] = [value](Fake::Call const &c, q7_utcb *u) {
      u->mr[0] = value;
      u->mr[1] = 0;
      return Fake::Reply{ q7_msgtag(0, c.mr(0) == Vorq::Remote_access::Op_read ? 2 : 0, 0, 0) };
    };
  }

  Vorq::Env::Cap_entry caps[2] = { { 0x20000, 0, "ferlo" },
                                   { 0xfffff800, Vorq::Env::Cap_entry::End, {} } };
  Vorq::Env env = [this] {
    Vorq::Env e{};
    e.main_thread = 0x3000;
    e.factory = 0x2000;
    e.caps = caps;
    return e;
  }();
  Server server{ &env, 4 };
  Backtrace_request_list list;
  Backtrace_request_runner runner{ &list, fake_print };
  Ferlo_server ferlo{ &list, &runner };
};

struct Bad_request
{
  char const *what;
  std::vector<q7_umword_t> words;
  std::vector<q7_umword_t> items;
  int label;
  int answer;
};

}

TEST_F(Ferlo, malformed_requests_are_answered_and_queue_nothing)
{
  std::vector<q7_umword_t> const state = state_words(0x102f4);
  std::vector<q7_umword_t> const short_state(state.begin(), state.end() - 1);
  std::vector<q7_umword_t> const long_state(Q7_UTCB_MR_COUNT - 3, 0);
  std::vector<q7_umword_t> wrong_op = state;
  wrong_op[0] = 1;
  Bad_request const table[] = {
    { "no words", {}, {}, 0, -1001 },
    { "22 words", short_state, { Mapped_cap, 0, Mapped_cap, 0 }, 0, -1001 },
    { "23 words, 1 item", state, { Mapped_cap, 0 }, 0, -1001 },
    { "words + 2 items > 63", long_state, { Mapped_cap, 0, Mapped_cap, 0 }, 0, -1001 },
    { "a local reference first", state, { Local_ref, 0, Mapped_cap, 0 }, 0, -22 },
    { "nothing received second", state, { Mapped_cap, 0, 0, 0 }, 0, -22 },
    { "opcode 1", wrong_op, { Mapped_cap, 0, Mapped_cap, 0 }, 0, -38 },
    { "label 7", state, { Mapped_cap, 0, Mapped_cap, 0 }, 7, -39 },
  };
  for (Bad_request const &b : table)
    request(b.words, b.items, b.label);
  run();
  std::vector<int> const labels = reply_labels();
  ASSERT_EQ(std::size(table), labels.size());
  for (size_t i = 0; i < labels.size(); ++i)
    EXPECT_EQ(table[i].answer, labels[i]) << table[i].what;
  EXPECT_TRUE(printed.pcs.empty());
  EXPECT_EQ(0u, list.count());
  EXPECT_TRUE(k.calls_to(Task_slot).empty()) << "no capability was taken";
}

TEST_F(Ferlo, meta_protocol)
{
  request({ 0 }, {}, Q7_PROTO_META);
  request({ 1, 0 }, {}, Q7_PROTO_META);
  request({ 2, 0 }, {}, Q7_PROTO_META);
  request({ 2, 0x400c }, {}, Q7_PROTO_META);
  run();
  auto replies = k.replies();
  ASSERT_EQ(4u, replies.size());
  EXPECT_EQ(1, q7_msgtag_label(replies[0].tag));
  EXPECT_EQ(0, q7_msgtag_label(replies[1].tag));
  // The interface's name is the type name of the request protocol's class.
  Fake::Call const &info = replies[1];
  EXPECT_EQ(0u, info.mr(0));
  EXPECT_EQ(std::string(typeid(Vorq::Dbg_events).name()),
            std::string(reinterpret_cast<char const *>(&info.utcb.mr[2])));
  EXPECT_EQ(0, q7_msgtag_label(replies[2].tag));
  EXPECT_EQ(0, q7_msgtag_label(replies[3].tag));
}

// The reply goes out alone before any read; the program is ended with 68;
// the region map's capability and then the remote access's are unmapped
// and their slots freed; the receive slots got fresh ones.
TEST_F(Ferlo, reply_first_then_stack_exit_and_both_capabilities_given_up)
{
  remote_access_at(Bias + 0, 0x1234);
  good_request(0x102f4);
  run();

  auto calls = k.calls();
  std::vector<q7_cap_sel_t> sels;
  for (Fake::Call const &c : calls)
    sels.push_back(c.sel);
  q7_cap_sel_t const ra = q7_cap_sel_t(slot(0)), task = Task_slot << 12;
  EXPECT_EQ(std::vector<q7_cap_sel_t>({ Q7_SEL_OPEN_WAIT, Q7_SEL_REPLY, ra | 3, ra | 1, task | 3,
                                        task | 3, Q7_SEL_OPEN_WAIT }),
            sels);
  ASSERT_EQ(7u, calls.size());
  EXPECT_EQ(0u, calls[1].tag) << "accepted, no words";

  Fake::Call const &read = calls[2];
  EXPECT_EQ(0x400c0003u, read.tag);
  EXPECT_EQ(0u, read.mr(0));
  EXPECT_EQ(Read_address, read.mr(1));
  EXPECT_EQ(3u, read.mr(2) & 0xff);
  EXPECT_EQ(std::vector<long>({ 0 }), printed.reads);
  EXPECT_EQ(std::vector<q7_umword_t>({ 0x1234 }), printed.values);
  EXPECT_EQ(std::vector<q7_umword_t>({ 0x102f4 }), printed.pcs);
  EXPECT_EQ(std::vector<Q7::Cap>({ Q7::Cap(slot(1)) }), printed.region_maps);

  Fake::Call const &exit = calls[3];
  EXPECT_EQ(0x400c0002u, exit.tag);
  EXPECT_EQ(2u, exit.mr(0));
  EXPECT_EQ(68u, exit.mr(1));

  EXPECT_EQ(std::vector<q7_umword_t>({ slot(1) | 0x3f, slot(0) | 0x3f }), unmapped());
  for (Fake::Call const &c : k.calls_to(Task_slot))
    {
      EXPECT_EQ(0xfff50003u, c.tag);
      EXPECT_EQ(1u, c.mr(0));
      EXPECT_EQ(0x80000000u, c.mr(1));
    }
  EXPECT_EQ(Vorq::Util::Counting_cap_alloc::Free, counters[0]);
  EXPECT_EQ(Vorq::Util::Counting_cap_alloc::Free, counters[1]);
  EXPECT_EQ(slot(2) | 0xe, calls[6].utcb.br[1]) << "fresh receive slots";
  EXPECT_EQ(slot(3) | 0xe, calls[6].utcb.br[2]);
  EXPECT_EQ(0u, list.count());
}

// A loader that does not answer costs one backtrace, not the service: the
// reads and the exit have finite timeouts.
TEST_F(Ferlo, remote_reads_and_the_exit_have_finite_timeouts)
{
  good_request(0x102f4);
  good_request(0x20000);
  run();
  // No object behind the gates: every read fails, the lines and the exit
  // still go out, and the next request is served.
  EXPECT_EQ(std::vector<long>({ -2004, -2004 }), printed.reads);
  EXPECT_EQ(std::vector<q7_umword_t>({ 0x102f4, 0x20000 }), printed.pcs);
  for (unsigned s : { Bias + 0u, Bias + 2u })
    {
      auto to_gate = k.calls_to(s);
      ASSERT_EQ(2u, to_gate.size());
      for (Fake::Call const &c : to_gate)
        {
          EXPECT_NE(0u, q7_timeout_snd(c.timeout));
          EXPECT_NE(0u, q7_timeout_rcv(c.timeout));
        }
    }
  EXPECT_EQ(4u, unmapped().size());
}

TEST_F(Ferlo, remote_read_answers)
{
  struct Case
  {
    char const *what;
    Fake::Reply reply;
    long result;
  } const table[] = {
    { "a value", { q7_msgtag(0, 2, 0, 0) }, 0 },
    { "the peer's error", { q7_msgtag(-14, 0, 0, 0) }, -14 },
    { "one word", { q7_msgtag(0, 1, 0, 0) }, -1001 },
    { "32 items", { q7_msgtag(0, 2, 32, 0) }, -1001 },
    { "canceled", { 0, 0, 6 }, -2006 },
  };
  for (Case const &c : table)
    {
      k.objects[0x300] = [&c](Fake::Call const &, q7_utcb *u) {
        u->mr[0] = 0xcafe;
        return c.reply;
      };
      q7_umword_t v = 7;
      EXPECT_EQ(c.result, remote_read(0x1000, &v, 0, Q7::Cap(0x300000))) << c.what;
      EXPECT_EQ(c.result ? 7u : 0xcafeu, v) << c.what;
    }
  testing::internal::CaptureStdout();
  q7_umword_t v = 0;
  EXPECT_EQ(-1, remote_read(0x1000, &v, 1, Q7::Cap(0x300000)));
  EXPECT_EQ("Write access not supported yet!", testing::internal::GetCapturedStdout());
}

// The second receive slot cannot be renewed: the first capability, already
// out of its slot, is given up, and nothing is queued.
TEST_F(Ferlo, failed_second_receive_slot_gives_up_the_first)
{
  // Every slot but the next one taken: the first renewal gets it, the
  // second finds none.
  for (int i = 3; i < Vorq::Util::Counting_cap_alloc::Size; ++i)
    counters[i] = Vorq::Util::Counting_cap_alloc::Allocated;
  good_request(0x102f4);
  run();
  EXPECT_EQ(std::vector<int>({ -12 }), reply_labels());
  EXPECT_EQ(std::vector<q7_umword_t>({ slot(0) | 0x3f }), unmapped());
  EXPECT_EQ(Vorq::Util::Counting_cap_alloc::Free, counters[0]);
  EXPECT_TRUE(printed.pcs.empty());
  EXPECT_EQ(0u, list.count());
}
