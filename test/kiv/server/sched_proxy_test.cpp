// Scheduler proxies and the CPU hot-plug server over a fake kernel
// scheduler: the CPU-set arithmetic, the priority band, the create
// arguments and their errors, the interrupt-controller side, the start-up
// texts of the hot-plug server, and what a proxy gives back when it dies.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "allocator.h"
#include "cpu_hotplug.h"
#include "cpu_set.h"
#include "kiv_fixture.h"
#include "sched_proxy.h"
#include "server_loop.h"

namespace {

using Kiv::Allocator;
using Kiv::Sched_proxy;

// 0xfffffff2 is -14 in 32 bits, the same number the finished proxies are called under.
enum : q7_umword_t { Strong = 2, Sched_create = 0xfffffff2 };
enum : unsigned { Sched_slot = 7 };

// A create argument is a header word, with its size in the upper half and its type in the lower,
// followed by the value. num() is 0x40001, so "num(), 20" reads as the four-byte number 20.
q7_umword_t num() { return q7_umword_t(4) << 16 | 1; }
q7_umword_t str(unsigned bytes) { return q7_umword_t(bytes) << 16 | 2; }

TEST(Cpu_set, info_maps_groups_of_the_set)
{
  struct Row
  {
    char const *what;
    std::vector<std::uint32_t> set;
    unsigned num_cpus;
    // The granularity sits from bit 24 up, the first CPU below it. For the pairs row, set 0x9 is
    // CPUs 0 and 3; granularity 1 makes the groups {0,1} and {2,3}, and one member is enough to
    // set a group's bit, hence 0x3.
    q7_umword_t word;
    q7_umword_t map;
  } const rows[] = {
    { "one cpu per bit", { 0x5 }, 4, 0, 0x5 },
    { "from offset 1", { 0x5 }, 4, 1, 0x2 },
    { "pairs", { 0x9 }, 4, 1u << 24, 0x3 },
    { "offset aligned down to the group", { 0x4 }, 4, 1u << 24 | 1, 0x2 },
    { "never past num_cpus", { 0xff }, 2, 0, 0x3 },
    { "the second word", { 0, 0x3 }, 64, 32, 0x3 },
    { "32 groups at most", { 0, 0x1 }, 64, 0, 0 },
    { "granularity 31 in one group", { 0x80000000 }, 32, 31u << 24, 0x1 },
  };
  for (Row const &r : rows)
    EXPECT_EQ(Kiv::cpu_info_map(r.set.data(), r.num_cpus, r.word), r.map) << r.what;
}

TEST(Cpu_set, run_sets_are_cut_to_the_allowed_cpus_at_granularity_0)
{
  struct Row
  {
    char const *what;
    std::vector<std::uint32_t> set;
    unsigned num_cpus;
    q7_umword_t word, map;
    // The answer has granularity 0, so its offset is the first CPU that is both asked for and
    // allowed, and bit 0 of the map stands for it. For groups of two, 0xa allows CPUs 1 and 3, map
    // bit 1 asks for CPUs 2 and 3, and only CPU 3 is left: offset 3, map 0x1.
    q7_umword_t out_word, out_map;
  } const rows[] = {
    { "all asked, cpu 0 allowed", { 0x1 }, 2, 0, 0x3, 0, 0x1 },
    { "only cpu 1 asked, cpu 0 allowed: empty", { 0x1 }, 2, 0, 0x2, 0, 0 },
    { "first included cpu is the offset", { 0xc }, 4, 0, 0xf, 2, 0x3 },
    { "groups of two", { 0xa }, 4, 1u << 24, 0x2, 3, 0x1 },
    { "request offset kept when empty", { 0x0 }, 4, 0x1000003, 0xff, 3, 0 },
    { "granularity above 24 counts as 25", { 0x3 }, 2, 0xff000000, 0x1, 0, 0x3 },
    { "not past num_cpus", { 0xff }, 3, 0, 0xff, 0, 0x7 },
    { "32 cpus after the first", { 0xfffffffe, 0xff }, 64, 1u << 24, 0xffffffff, 1, 0xffffffff },
  };
  for (Row const &r : rows)
    {
      Kiv::Run_cpus const c = Kiv::cpu_run_set(r.set.data(), r.num_cpus, r.word, r.map);
      EXPECT_EQ(c.set_word, r.out_word) << r.what;
      EXPECT_EQ(c.map, r.out_map) << r.what;
    }
}

// A kernel scheduler of `cpus` CPUs with `online` up; Run_thread requests
// are kept.
class Proxy : public Kiv_fixture
{
protected:
  void SetUp() override
  {
    Kiv_fixture::SetUp();
    // The view is shared by all tests of the process, so the CPU count and proxy list of an
    // earlier test must be dropped before a server or proxy uses it.
    Kiv::sched_view() = Kiv::Sched_view{};
    Kiv::sched_view().scheduler = Q7::Cap(Sched_slot << 12);
    k.objects[Sched_slot] = [this](Fake::Call const &c, q7_utcb *u) {
      // The protocol has to be looked at before the operation word: operation 0 is a bind under
      // protocol -1 but Info under the scheduler's own.
      if (q7_msgtag_label(c.tag) == -1)
        return Fake::Reply{ q7_msgtag(icu_bind_answer, 0, 0, 0) };
      if (c.mr(0) == 0)
        {
          // This fails the call itself instead of answering an error label; the callers see it as
          // -2004.
          if (sched_down)
            return Fake::Reply{ 0, 0, Fake::Error_send_not_existent };
          // One answer covers 32 CPUs, so a scheduler of 40 is read in two parts: offsets below 32
          // get the first word, others the second.
          unsigned const off = c.mr(1);
          u->mr[0] = off < 32 ? online[0] : online[1];
          u->mr[1] = cpus;
          u->mr[2] = 2;
          return Fake::Reply{ q7_msgtag(0, 3, 0, 0) };
        }
      // The request is kept whatever run_answer says, so an empty list proves that the proxy
      // refused a request itself.
      runs.push_back(c);
      return Fake::Reply{ q7_msgtag(run_answer, 0, 0, 0) };
    };
    k.objects[Factory_slot] = [this](Fake::Call const &, q7_utcb *) {
      return Fake::Reply{ q7_msgtag(factory_answer, 0, 0, 0) };
    };
    Allocator::initial_free_memory = 0x1000000;
    // 300000 is the highest limit or offset this allocator lets a proxy have; the create test asks
    // for 300001 to cross it.
    root = new (&objects) Allocator(&pool, &global, 0xffffffff, 300000);
  }
  void TearDown() override { delete root; }

  // The server's constructor asks the scheduler and fills the shared view, so cpus, online and the
  // answers must be set before this, and proxies made after it.
  void start_hotplug()
  {
    hotplug = new Kiv::Cpu_hotplug_server(&slots, Q7::Cap(Thread_slot << 12), u);
  }

  q7_msgtag_t create(Allocator &a, std::initializer_list<q7_umword_t> words)
  {
    return Kiv::handle_request(request(-15, words), a.label() | Strong, u);
  }
  // The newest object stands directly behind the root allocator, so this must be read before
  // anything else is created. The cast gives null for an object of another type, which is why the
  // tests check the result before using it.
  Sched_proxy *proxy(std::initializer_list<q7_umword_t> words)
  {
    EXPECT_EQ(q7_msgtag_label(create(*root, words)), 0);
    return dynamic_cast<Sched_proxy *>(root->next_object());
  }
  // Only the label is returned; the words of the answer stay in u->mr until the next request
  // overwrites them.
  long call(Sched_proxy *p, int proto, std::initializer_list<q7_umword_t> words, unsigned items = 0)
  {
    return q7_msgtag_label(Kiv::handle_request(request(proto, words, items), p->label(), u));
  }
  // Run_thread with a received thread capability.
  long run(Sched_proxy *p, q7_umword_t set, q7_umword_t map, q7_umword_t prio)
  {
    // The item takes words 5 and 6 behind five plain words. The fake scheduler gets the same
    // layout: set in word 1, map in 2, priority in 3, capability in 6.
    return call(p, -14, { 1, set, map, prio, 0, 0x38, 0x100000 }, 1);
  }

  unsigned cpus = 2;
  std::uint32_t online[2] = { 0x3, 0 };
  bool sched_down = false;
  int run_answer = 0, factory_answer = 0, icu_bind_answer = 0;
  std::vector<Fake::Call> runs;
  Kiv::Quota global{ nullptr, 0 };
  Kiv::Q_alloc objects{ nullptr, 0 };
  Allocator *root = nullptr;
  Kiv::Cpu_hotplug_server *hotplug = nullptr;
};

TEST_F(Proxy, the_band_moves_and_caps_priorities)
{
  start_hotplug();
  Sched_proxy *p = proxy({ Sched_create, num(), 20, num(), 10 });
  ASSERT_NE(p, nullptr);
  struct Row
  {
    // With offset 10 and limit 20, 5 becomes 15 and 30 is capped at 20. The two large values guard
    // the addition: 0xffffffff + 10 would wrap to 9, and 0xfffffff5 + 10 gives 0xffffffff, which
    // is -1 when signed; both have to end at the limit.
    q7_umword_t asked, sent;
  } const rows[] = { { 5, 15 }, { 30, 20 }, { 0, 10 }, { 10, 20 }, { 0xffffffff, 20 },
                     { 0xfffffff5, 20 } };
  for (Row const &r : rows)
    {
      runs.clear();
      ASSERT_EQ(run(p, 0, 0x3, r.asked), 0);
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_EQ(runs[0].mr(3), r.sent) << r.asked;
      // The low 12 bits are masked out, so only the capability's address part is compared.
      EXPECT_EQ(runs[0].mr(6) & ~0xfffu, 0x100000u);   // the thread that came
    }
  delete hotplug;
}

TEST_F(Proxy, a_negative_offset_never_sends_a_negative_priority)
{
  start_hotplug();
  // 0xfffffffb is -5 and passes the check against the limit because the two are compared as signed
  // numbers. A priority of 2 would then become -3, and 0 is sent in its place.
  Sched_proxy *p = proxy({ Sched_create, num(), 20, num(), 0xfffffffb });
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(run(p, 0, 0x3, 2), 0);
  EXPECT_EQ(runs.back().mr(3), 0u);
  delete hotplug;
}

TEST_F(Proxy, a_mask_keeps_threads_on_its_cpus)
{
  start_hotplug();
  Sched_proxy *p = proxy({ Sched_create, num(), 20, num(), 10, num(), 0x1 });
  ASSERT_NE(p, nullptr);
  struct Row
  {
    // An empty result is still sent on and answered with success. The pair {0,1} is cut to CPU 0
    // and goes out at granularity 0; asking for CPU 1 alone by offset keeps offset 1 with an empty
    // map.
    q7_umword_t set, map, sent_set, sent_map;
  } const rows[] = { { 0, 0x3, 0, 0x1 }, { 0, 0x1, 0, 0x1 }, { 0, 0x2, 0, 0 },
                     { 1u << 24, 0x1, 0, 0x1 }, { 1, 0x1, 1, 0 } };
  for (Row const &r : rows)
    {
      runs.clear();
      ASSERT_EQ(run(p, r.set, r.map, 1), 0);
      EXPECT_EQ(runs[0].mr(1), r.sent_set) << r.map;
      EXPECT_EQ(runs[0].mr(2), r.sent_map) << r.map;
    }
  // Info shows only CPU 0.
  EXPECT_EQ(call(p, -14, { 0, 0 }), 0);
  EXPECT_EQ(u->mr[0], 0x1u);
  // The mask hides CPU 1 from the map but does not lower the CPU count.
  EXPECT_EQ(u->mr[1], 2u);
  EXPECT_EQ(u->mr[2], 2u);
  delete hotplug;
}

TEST_F(Proxy, create_arguments_and_their_errors)
{
  start_hotplug();
  struct Row
  {
    char const *what;
    // The range check comes before the comparison of limit and offset: offset 300001 with limit 20
    // breaks both rules and gets -34, not -22. The final 1 in the last row is a number header
    // whose size is 0.
    std::initializer_list<q7_umword_t> words;
    int label;
  } const rows[] = {
    { "limit above the allocator's", { Sched_create, num(), 300001, num(), 0 }, -34 },
    { "offset above the allocator's", { Sched_create, num(), 20, num(), 300001 }, -34 },
    { "limit not above offset", { Sched_create, num(), 10, num(), 20 }, -22 },
    { "limit equal to offset", { Sched_create, num(), 10, num(), 10 }, -22 },
    { "no offset", { Sched_create, num(), 10 }, -22 },
    { "no arguments", { Sched_create }, -22 },
    { "limit a string", { Sched_create, str(4), 0x00333231, num(), 1 }, -22 },
    { "mask a string", { Sched_create, num(), 20, num(), 10, str(2), 0x31 }, -22 },
    { "mask of no bytes", { Sched_create, num(), 20, num(), 10, 1 }, -22 },
  };
  for (Row const &r : rows)
    EXPECT_EQ(q7_msgtag_label(create(*root, r.words)), r.label) << r.what;
  // A refused create must leave no half-made proxy in the allocator's list.
  EXPECT_EQ(root->next_object(), nullptr);

  // A child allocator makes no proxies.
  ASSERT_EQ(q7_msgtag_label(create(*root, { 0xfffffff1, num(), 0x10000 })), 0);
  auto *child = dynamic_cast<Allocator *>(root->next_object());
  ASSERT_NE(child, nullptr);
  // The arguments are a valid band and the label carries the same right as for the root, so the
  // refusal depends on the allocator alone.
  EXPECT_EQ(q7_msgtag_label(create(*child, { Sched_create, num(), 2, num(), 1 })), -19);
  delete child;
  delete hotplug;
}

TEST_F(Proxy, scheduler_requests_and_their_errors)
{
  start_hotplug();
  Sched_proxy *p = proxy({ Sched_create, num(), 20, num(), 10 });
  ASSERT_NE(p, nullptr);
  struct Row
  {
    char const *what;
    // The first word is the operation: 0 Info, 1 run, 2 idle time. Length is checked before
    // support, so a short idle time request gets -1001 and a full one -38. With two CPUs, offset 2
    // is the first out of range.
    std::initializer_list<q7_umword_t> words;
    unsigned items;
    long label;
  } const rows[] = {
    { "no words", {}, 0, -1001 },
    { "info without a set", { 0 }, 0, -1001 },
    { "info at num_cpus", { 0, 2 }, 0, -34 },
    { "info far out", { 0, 0xffffff }, 0, -34 },
    { "run without item", { 1, 0, 1, 5, 0 }, 0, -1001 },
    { "run too short", { 1, 0, 1, 5, 0x38, 0x100000 }, 1, -1001 },
    { "run with a local object", { 1, 0, 1, 5, 0, 0x3c, 0x1000 }, 1, -22 },
    { "idle time", { 2, 0, 1 }, 0, -38 },
    { "idle time too short", { 2, 0 }, 0, -1001 },
    { "unknown op", { 3 }, 0, -38 },
  };
  for (Row const &r : rows)
    EXPECT_EQ(call(p, -14, r.words, r.items), r.label) << r.what;
  EXPECT_TRUE(runs.empty());

  // The kernel's own error label comes back to the client unchanged, and so does a failed call
  // once the slot is empty.
  run_answer = -22;
  EXPECT_EQ(run(p, 0, 1, 1), -22);
  k.objects.erase(Sched_slot);
  EXPECT_EQ(run(p, 0, 1, 1), -2004);
  delete hotplug;
}

TEST_F(Proxy, the_interrupt_controller_side)
{
  start_hotplug();
  Sched_proxy *p = proxy({ Sched_create, num(), 20, num(), 10 });
  ASSERT_NE(p, nullptr);
  struct Row
  {
    char const *what;
    // The second word is the pin, and 0 is the only one there is. Unbinding it succeeds although
    // the bind before it failed.
    std::initializer_list<q7_umword_t> words;
    unsigned items;
    long label;
  } const rows[] = {
    { "bind: the pool keeps no capability", { 0, 0, 0x38, 0x100000 }, 1, -12 },
    { "bind of pin 1", { 0, 1, 0x38, 0x100000 }, 1, -22 },
    { "bind of a local object", { 0, 0, 0x3c, 0x1000 }, 1, -22 },
    { "bind without item", { 0, 0 }, 0, -1001 },
    { "unbind of pin 0", { 1, 0, 0x38, 0x100000 }, 1, 0 },
    { "unbind of pin 1", { 1, 1, 0x38, 0x100000 }, 1, -22 },
    { "unbind without item", { 1, 0 }, 0, -1001 },
    { "info", { 2 }, 0, 0 },
    { "msi info", { 3, 0, 0, 0 }, 0, -22 },
    { "msi info too short", { 3, 0, 0 }, 0, -1001 },
    { "unmask", { 4 }, 0, -1000 },
    { "mask", { 5 }, 0, -1000 },
    { "set mode", { 6, 0, 0 }, 0, 0 },
    { "set mode too short", { 6, 0 }, 0, -1001 },
    { "unknown", { 7 }, 0, -38 },
    { "no words", {}, 0, -1001 },
  };
  for (Row const &r : rows)
    EXPECT_EQ(call(p, -1, r.words, r.items), r.label) << r.what;
  EXPECT_EQ(call(p, -1, { 2 }), 0);
  EXPECT_EQ(u->mr[0], 0u);
  // A single pin, in line with the refusal of pin 1 above.
  EXPECT_EQ(u->mr[1], 1u);
  EXPECT_EQ(u->mr[2], 0u);

  struct Meta
  {
    q7_umword_t proto;
    long answer;
  } const metas[] = { { 0xfffffff2, 1 }, { 0xffffffff, 1 }, { 0x4000, 0 }, { 0, 0 } };
  // Operation 2 asks whether a protocol is served: yes for -14 and -1, the scheduler and
  // interrupt-controller sides, no for the others.
  for (Meta const &m : metas)
    EXPECT_EQ(call(p, -21, { 2, m.proto }), m.answer) << m.proto;
  EXPECT_EQ(call(p, -21, { 1, 0 }), 0);
  EXPECT_EQ(long(u->mr[0]), -14);
  // The name starts at byte 8, after the two answer words, and its length counts the closing zero,
  // hence the minus one.
  EXPECT_EQ(utcb_text(u, 8, u->mr[1] - 1), "N2Q79SchedulerE");
  EXPECT_EQ(call(p, 0x4000, { 0 }), -39);
  delete hotplug;
}

TEST_F(Proxy, the_hotplug_interrupt_rescans_every_proxy)
{
  // Only CPU 0 is up, though the scheduler still counts two. Proxy a sees it, while b, masked to
  // CPU 1, starts with an empty set.
  online[0] = 0x1;
  start_hotplug();
  EXPECT_EQ(Kiv::sched_view().num_cpus, 2u);
  Sched_proxy *a = proxy({ Sched_create, num(), 20, num(), 10 });
  Sched_proxy *b = proxy({ Sched_create, num(), 40, num(), 30, num(), 0x2 });
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->cpus()[0], 0x1u);
  EXPECT_EQ(b->cpus()[0], 0x0u);
  online[0] = 0x3;
  // An interrupt arrives as a message with no words and label 0. Its handler has to read the
  // online set again and apply each proxy's own mask.
  EXPECT_EQ(q7_msgtag_label(Kiv::handle_request(q7_msgtag(0, 0, 0, 0), hotplug->label(), u)),
            -1000);
  EXPECT_EQ(a->cpus()[0], 0x3u);
  EXPECT_EQ(b->cpus()[0], 0x2u);
  delete b;
  // Deleting b has to unlink it from the shared list, or a later rescan would walk into freed
  // memory.
  EXPECT_EQ(Kiv::sched_view().proxies, a);
  delete hotplug;
}

TEST_F(Proxy, hotplug_start_up_failures_are_printed_and_not_fatal)
{
  struct Row
  {
    char const *what;
    int factory, bind_irq, icu;
    bool down, no_slot;
    char const *text;
  } const rows[] = {
    { "all well", 0, 0, 0, false, false, "" },
    { "scheduler unreachable", 0, 0, 0, true, false, "KIV: FATAL: Could not query scheduler: -2004\n" },
    { "no slot", 0, 0, 0, false, true, "KIV: FATAL: Could not allocate capability for CPU hotplug\n" },
    { "no irq", -12, 0, 0, false, false, "KIV: FATAL: Could not allocate IRQ for CPU hotplug\n" },
    { "no attach", 0, -22, 0, false, false, "KIV: FATAL: Could not attach to CPU hotplug IRQ\n" },
    { "no scheduler bind", 0, 0, -22, false, false, "KIV: FATAL: Could not bind CPU hotplug IRQ to scheduler\n" },
  };
  for (Row const &r : rows)
    {
      factory_answer = r.factory;
      icu_bind_answer = r.icu;
      sched_down = r.down;
      // The lambdas stay in the fake kernel after this iteration, so they capture a copy of the
      // value.
      int const bind_answer = r.bind_irq;
      // The IRQ the factory makes: slots are handed out from 0x101 on.
      for (unsigned s = 0x101; s < 0x110; ++s)
        k.objects[s] = [bind_answer](Fake::Call const &, q7_utcb *) {
          return Fake::Reply{ q7_msgtag(bind_answer, 0, 0, 0) };
        };
      // A set bit marks a slot as taken; with all 32 set, this allocator has none to give.
      std::uint32_t no_bits[1] = { 0xffffffff };
      Vorq::Util::Cap_alloc full{ no_bits, 32, 0x101 };
      testing::internal::CaptureStderr();
      Kiv::Cpu_hotplug_server h(r.no_slot ? &full : &slots, Q7::Cap(Thread_slot << 12), u);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), r.text) << r.what;
      // The row before "scheduler unreachable" left 2 here, so a failed query has to write 0. The
      // later failures keep the count.
      EXPECT_EQ(Kiv::sched_view().num_cpus, r.down ? 0u : 2u) << r.what;
    }
  // Without the scheduler's answer every Info is out of range.
  sched_down = true;
  testing::internal::CaptureStderr();
  start_hotplug();
  testing::internal::GetCapturedStderr();
  Sched_proxy *p = proxy({ Sched_create, num(), 20, num(), 10 });
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(call(p, -14, { 0, 0 }), -34);
  delete hotplug;
}

TEST_F(Proxy, a_dead_proxy_gives_its_bitmaps_back)
{
  // More than 32 CPUs make each bitmap two words long. The mask's second word, 0x80, is bit 7 of
  // that word: 32 + 7 = CPU 39.
  cpus = 40;
  start_hotplug();
  Kiv::Addr const reserved = root->quota().reserved();
  Sched_proxy *p = proxy({ Sched_create, num(), 20, num(), 10, num(), 0x1, num(), 0x80 });
  ASSERT_NE(p, nullptr);
  EXPECT_GT(root->quota().reserved(), reserved);
  EXPECT_EQ(p->cpus()[0], 0x1u);
  EXPECT_EQ(p->cpus()[1], 0x0u);   // CPU 39 is not online
  delete p;
  // Everything charged for the proxy must return to the quota; a leftover would shrink the
  // allocator with each proxy made and deleted.
  EXPECT_EQ(root->quota().reserved(), reserved);
  EXPECT_EQ(Kiv::sched_view().proxies, nullptr);
  delete hotplug;
}

}
