// The loader's served objects over the fake kernel: the region map's
// labels (faults, exceptions, the region-map protocol, the meta protocol),
// each program thread's handler, the signal interface as it stands, the
// remote reads and the loop's receive buffers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fake_kernel.h"
#include "loader_map.h"
#include "q7/cap_alloc.h"
#include "q7/re/util/bitmap_cap_alloc.h"
#include "q7/dbg.h"
#include "q7/protocols.h"
#include "remote_access_object.h"
#include "server.h"
#include "signal_objects.h"
#include "program_end.h"

namespace {

// Traces, debug lines and errors are kept apart, because the tests below also care through which
// of the three a line was sent.
struct Recorder : Rilo::Fault_mapper, Rilo::Fault_printer
{
  long result = 0;
  std::vector<std::uint32_t> mapped;
  std::string traces, debugs, errors;

  long map(Rilo::Fault_region const &r, std::uint32_t word, bool write) override
  {
    // Just the page of the plan is kept, which is enough to tell that a fault reached the mapper
    // and for which address.
    mapped.push_back(Rilo::plan_map(r, word, write).page);
    return result;
  }
  void trace(char const *l) override { traces += l; }
  void debug(char const *l) override { debugs += l; }
  void error(char const *l) override { errors += l; }
};

class Loader_objects : public Fake_kernel_test
{
protected:
  void SetUp() override
  {
    Fake_kernel_test::SetUp();
    // Both output bits are on: 0x2 for messages and 0x10 for traces. It is set for each test
    // because some of them change this global.
    Vorq::Dbg::level = 0x12;
    map.set_fault_setup(Rilo::Fault_setup{ &rec, &rec, Rilo::Exception_view{ "rom/hello_c", 0 } });
    // The flags 0x5 allow reading and fetching but not writing, which makes a write to this region
    // the -13 case.
    Vorq::Region_handler const ro(Q7::Cap(0x41000), 0, 0, 0x5);
    q7_umword_t at = 0x10000;
    map.attach(&at, 0x2000, ro, 0, 12, "rom/hello_c", 11, 0);
  }

  // Plays one request: the words go into the message registers and the object is called directly.
  // The answer comes back in the same registers, so a test must read u->mr before it sends again.
  q7_msgtag_t send(Q7::Epiface &o, long label, std::vector<q7_umword_t> words, unsigned items = 0)
  {
    std::copy(words.begin(), words.end(), u->mr);
    return o.dispatch(q7_msgtag(int(label), unsigned(words.size()), items, 0), o.label(), u);
  }

  // Declared before map, which holds pointers to it, so that it is destroyed after map.
  Recorder rec;
  Rilo::Loader_map map{ 0x1000, 0xbfffffff };
};

std::vector<q7_umword_t> exception_state(q7_umword_t pfa, q7_umword_t err, q7_umword_t pc)
{
  // The state has 22 words, the least an exception message may have; the fault address, error word
  // and pc are at 0, 1 and 18.
  std::vector<q7_umword_t> s(22, 0);
  s[0] = pfa;
  s[1] = err;
  s[18] = pc;
  return s;
}

}

TEST_F(Loader_objects, page_faults_are_answered_with_an_empty_item_or_an_error)
{
  q7_msgtag_t r = send(map, -2, { 0x10120, 0x10000 });
  EXPECT_EQ(q7_msgtag_label(r), 0);
  EXPECT_EQ(q7_msgtag_items(r), 1u);
  // The request's own words stood in these registers. Both must be cleared, since the answer
  // promises an item and stale values would be taken for one.
  EXPECT_EQ(u->mr[0], 0u);
  EXPECT_EQ(u->mr[1], 0u);
  EXPECT_EQ(rec.mapped, (std::vector<std::uint32_t>{ 0x10000 }));
  EXPECT_EQ(rec.traces, "page fault: 10120 pc=10000\n");

  // Adding 2 to the address makes the same fault a write.
  EXPECT_EQ(q7_msgtag_label(send(map, -2, { 0x10122, 0x10400 })), -13);
  EXPECT_EQ(rec.debugs, "write page fault in readonly region at 0x10122 pc=0x10400\n");
  EXPECT_EQ(q7_msgtag_label(send(map, -2, { 0x50000, 0x10400 })), -12);
  // A fault message needs two words, the address and the pc; a shorter one gets -1001 before any
  // region is looked up.
  EXPECT_EQ(q7_msgtag_label(send(map, -2, { 0x10000 })), -1001);
  // The mapper's own error is not passed on: -5 becomes -12 for the faulting thread.
  rec.result = -5;
  EXPECT_EQ(q7_msgtag_label(send(map, -2, { 0x11000, 0x10400 })), -12);
}

TEST_F(Loader_objects, io_faults_and_exceptions_on_the_map)
{
  // Port 0x60 is shifted to bit 12 and the exponent 3 to bit 6, which reads back as 2^3 = 8 ports.
  EXPECT_EQ(q7_msgtag_label(send(map, -8, { (0x60u << 12) | (3u << 6), 0x10400 })), -12);
  EXPECT_EQ(rec.errors, "IO-port-fault: port=0x60 size=8 pc=0x10400\n");
  q7_msgtag_t const r = send(map, -5, exception_state(0x10042, 1u << 6, 0x10400));
  // -1000 is the label for no reply, so the thread that raised the exception is not resumed.
  EXPECT_EQ(q7_msgtag_label(r), -1000);
  EXPECT_EQ(rec.debugs,
            "rom/hello_c: Unhandled exception: PC=0x10400 PFA=0x10042 LdrFlgs=0x0\n");
  EXPECT_EQ(q7_msgtag_label(send(map, -5, { 1, 2, 3 })), -1001);
  // A protocol the map does not serve gets -39, while a known one with too few words gets -1001.
  EXPECT_EQ(q7_msgtag_label(send(map, 0x4711, { 0 })), -39);
}

TEST_F(Loader_objects, the_map_speaks_the_region_map_and_meta_protocols)
{
  // get_regions from 0: the one region.
  q7_msgtag_t r = send(map, 0x4005, { 5, 0 });
  EXPECT_EQ(q7_msgtag_label(r), 1);
  EXPECT_EQ(u->mr[0], 0x10000u);
  // The end is inclusive: 0x10000 + 0x2000 - 1.
  EXPECT_EQ(u->mr[1], 0x11fffu);
  // The meta protocol's supports query for each protocol the map serves.
  for (long p : { 0x4005L, -2L, -5L, -8L }) {
    r = send(map, Q7_PROTO_META, { 2, q7_umword_t(p) });
    EXPECT_EQ(q7_msgtag_label(r), 1) << p;
  }
  EXPECT_EQ(map.buffer_demand().caps, 1);
}

// The end of the program as the handler asks for it, recorded.
struct Recorded_end : Rilo::Program_end_ops, Rilo::Report_printer, Rilo::Stack_reader
{
  std::string lines;
  std::vector<int> exits;

  Rilo::Report_printer &report() override { return *this; }
  Rilo::Stack_reader &stack() override { return *this; }
  bool backtrace_service(std::uint32_t *) override { return false; }
  long request_backtrace(std::uint32_t const *) override { return -1; }
  // The code is recorded and control returns to the handler, unlike a real exit, so the test can
  // go on and look at the answer.
  void exit(int code) override { exits.push_back(code); }
  void print(char const *m) override { lines += m; }
  bool region_end(std::uint32_t, std::uint32_t *) override { return false; }
  bool resolve(std::uint32_t) override { return false; }
  std::uint32_t word(std::uint32_t) override { return 0; }
};

TEST_F(Loader_objects, a_thread_handler_passes_faults_on_and_turns_exceptions_into_signals)
{
  Recorded_end end;
  Rilo::Signal_manager s;
  s.set_setup(Rilo::Signal_setup{ &end, 0xb0001000, 0xb0001004, "rom/hello_c", nullptr, nullptr, nullptr, 0, nullptr });
  // The handler belongs to one thread, named by its capability, and hands on to the map the faults
  // it does not treat itself.
  Rilo::Thread_signal_handler h(map, s, Q7::Cap(0x21000), 0xb3000200);
  // The empty answer and the mapped page show that the map of the fixture served this, not the
  // handler alone.
  EXPECT_EQ(q7_msgtag_label(send(h, -2, { 0x10004, 0x10000 })), 0);
  EXPECT_EQ(rec.mapped.size(), 1u);
  EXPECT_EQ(q7_msgtag_label(send(h, -8, { 0, 0 })), -12);
  // With all bits off, the next report has to arrive through error(), which does not depend on the
  // level.
  Vorq::Dbg::level = 0;
  // The I/O fault above has already left a line here.
  rec.errors.clear();
  // A class without a signal (a trapped floating-point access).
  EXPECT_EQ(q7_msgtag_label(send(h, -5, exception_state(0x10122, 0x07u << 26 | 1u << 6, 0x10400))),
            -1000);
  EXPECT_EQ(rec.errors,
            "rom/hello_c: Unhandled exception: PC=0x10400 PFA=0x10122 LdrFlgs=0x0\n");
  EXPECT_TRUE(end.exits.empty());
  // A null read: signal 11 without a handler, the program's end.
  EXPECT_EQ(q7_msgtag_label(send(h, -5, exception_state(0, 0x24u << 26, 0x10400))), -1000);
  // 139 is 128 + 11, the usual exit code for an end by signal 11.
  EXPECT_EQ(end.exits, std::vector<int>{ 139 });
  std::string const head = "Fatal signal: Segmentation fault (si_signo=11, si_code=2)\n"
                           "si_addr=00000000\nBinary: 'rom/hello_c'\nr[ 0] =";
  // Only the start is compared, because the register values follow it.
  EXPECT_EQ(end.lines.substr(0, head.size()), head);
  EXPECT_EQ(q7_msgtag_label(send(h, -5, { 0 })), -1001);
  // The handler passes on faults, not everything: region-map requests sent to a thread's gate are
  // refused with -39.
  EXPECT_EQ(q7_msgtag_label(send(h, 0x4005, { 5, 0 })), -39);
  EXPECT_EQ(q7_msgtag_label(send(h, Q7_PROTO_META, { 2, q7_umword_t(-5) })), 1);
}

// record_interrupt is a plain function without a place for state, so what it sees is gathered at
// file level and a test must clear it first.
std::vector<q7_umword_t> interrupted;

long record_interrupt(Q7::Cap thread, bool)
{
  interrupted.push_back(thread.cap());
  return 0;
}

TEST_F(Loader_objects, the_signal_interface_serves_its_threads)
{
  Recorded_end end;
  Rilo::Signal_manager s;
  s.set_setup(Rilo::Signal_setup{ &end, 0xb0001000, 0xb0001004, "rom/hello_c", record_interrupt, nullptr, nullptr, 0, nullptr });
  Rilo::Thread_signal_handler h(map, s, Q7::Cap(0x21000), 0xb3000200);
  ASSERT_TRUE(s.add_thread(&h));
  interrupted.clear();
  // The request's words, then the thread as a capability of this task.
  auto on = [&](std::vector<q7_umword_t> words, q7_umword_t thread) {
    unsigned const n = unsigned(words.size());
    words.push_back(0x3e);
    words.push_back(thread | 0x30);
    std::copy(words.begin(), words.end(), u->mr);
    return s.dispatch(q7_msgtag(0x400A, n, 1, 0), s.label(), u);
  };
  // This request names signal 11 and no thread, so it goes without an item.
  q7_msgtag_t r = send(s, 0x400A, { 2, 11, 0x10401, 4, 0, 0, 0 });
  EXPECT_EQ(q7_msgtag_label(r), 0);
  EXPECT_EQ(q7_msgtag_words(r), 5u);
  // Blocked, made pending by the thread itself, then unblocked: the
  // thread is interrupted to take it.
  EXPECT_EQ(q7_msgtag_label(on({ 4, 0, 1u << 9, 0 }, 0x21000)), 0);
  EXPECT_EQ(q7_msgtag_label(on({ 8, 10 }, 0x21000)), 0);
  // A blocked signal only becomes pending; interrupting the thread now would be too early.
  EXPECT_TRUE(interrupted.empty());
  r = on({ 4, 1, 1u << 9, 0 }, 0x21000);
  EXPECT_EQ(q7_msgtag_label(r), 0);
  EXPECT_EQ(q7_msgtag_words(r), 2u);
  EXPECT_EQ(u->mr[0], 1u << 9) << "the mask before";
  EXPECT_EQ(interrupted, std::vector<q7_umword_t>{ 0x21000 });
  // The capability is a local one, but no thread was added under it, which gives -3.
  EXPECT_EQ(q7_msgtag_label(on({ 5 }, 0x22000)), -3);
  EXPECT_EQ(q7_msgtag_label(send(s, 0x400A, {})), -1001);
  EXPECT_EQ(q7_msgtag_label(send(s, 0x4005, { 0 })), -39);
  EXPECT_EQ(q7_msgtag_label(send(s, Q7_PROTO_META, { 2, 0x400A })), 1);
  // A request for a new thread carries two capabilities, the caller's and the new thread's, so the
  // loop must offer two receive slots.
  EXPECT_EQ(s.buffer_demand().caps, 2);
}

// Gates for the handlers of new threads; making one is a call that
// overwrites the message registers, as the kernel's would.
struct Recorded_registry : Q7::Registry_iface
{
  q7_utcb *u = nullptr;
  std::vector<Q7::Epiface *> registered, unregistered;

  Q7::Cap register_object_by_name(Q7::Epiface *, char const *) override { return Q7::Cap(); }
  Q7::Cap register_object_new_gate(Q7::Epiface *o) override
  {
    // Eight registers cover the whole request, two words and two items, so whatever the caller did
    // not copy beforehand is lost.
    std::fill(u->mr, u->mr + 8, 0xdead0000u);
    registered.push_back(o);
    return Q7::Cap(0x50000 + 0x1000 * q7_umword_t(registered.size()));
  }
  Q7::Cap register_irq_object(Q7::Epiface *) override { return Q7::Cap(); }
  Q7::Cap register_object_on_gate(Q7::Epiface *, Q7::Cap) override { return Q7::Cap(); }
  void unregister_object(Q7::Epiface *o, bool) override { unregistered.push_back(o); }
};

struct Bound { q7_umword_t thread, handler, utcb; };
std::vector<Bound> bound;
// The answer record_bind gives; it outlives a test, so a test that uses it sets it first.
long bind_answer = 0;

long record_bind(Q7::Cap thread, Q7::Cap handler, q7_umword_t utcb)
{
  bound.push_back({ thread.cap(), handler.cap(), utcb });
  return bind_answer;
}

TEST_F(Loader_objects, new_threads_get_their_handler_from_the_signal_interface_and_give_it_back)
{
  Recorded_end end;
  Recorded_registry registry;
  registry.u = u;
  Rilo::Signal_manager s;
  s.set_setup(Rilo::Signal_setup{ &end, 0xb0001000, 0xb0001004, "rom/hello_c", record_interrupt,
                                  &map, record_bind, 0, nullptr });
  s.set_registry(&registry);
  Rilo::Thread_signal_handler first(map, s, Q7::Cap(0x21000), 0xb3000200);
  ASSERT_TRUE(s.add_thread(&first));
  // Signal 10 is blocked in the creator so that an inherited mask can be told from an empty one.
  first.signals().set_mask(1u << 9);
  bound.clear();
  bind_answer = 0;
  // The request's words, then the items: {control word, selector | 0x30}.
  auto ask = [&](std::vector<q7_umword_t> words, std::vector<q7_umword_t> items) {
    unsigned const n = unsigned(words.size());
    words.insert(words.end(), items.begin(), items.end());
    std::copy(words.begin(), words.end(), u->mr);
    return q7_msgtag_label(s.dispatch(q7_msgtag(0x400A, n, unsigned(items.size() / 2), 0),
                                      s.label(), u));
  };
  std::vector<q7_umword_t> const caller = { 0x3e, 0x21030 };
  auto with = [&](std::vector<q7_umword_t> a, std::vector<q7_umword_t> const &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Each entry breaks one rule of the request for a new thread, with the answer expected for it.
  // The control word 0x8 stands for a capability that did not arrive as one of this task.
  struct Bad { char const *what; std::vector<q7_umword_t> words, items; long answer; };
  Bad const bad[] = {
    { "caller not local", { 0, 0xb3000400 }, with({ 0x8, 0x21030 }, { 0x3e, 0x22030 }), -22 },
    { "caller unknown", { 0, 0xb3000400 }, with({ 0x3e, 0x23030 }, { 0x3e, 0x22030 }), -3 },
    { "new thread not local", { 0, 0xb3000400 }, with(caller, { 0x8, 0x22030 }), -22 },
    { "no UTCB word", { 0 }, with(caller, { 0x3e, 0x22030 }), -1001 },
    { "one item", { 0, 0xb3000400 }, caller, -1001 },
  };
  for (Bad const &b : bad)
    EXPECT_EQ(ask(b.words, b.items), b.answer) << b.what;
  // Every check comes before the gate is made, so a refused request has nothing to give back.
  EXPECT_TRUE(registry.registered.empty());

  // The new thread is bound with its own gate and the UTCB the request
  // named, though making the gate overwrote the registers.
  ASSERT_EQ(ask({ 0, 0xb3000400 }, with(caller, { 0x3e, 0x22030 })), 0);
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(bound[0].thread, 0x22000u);
  // This is the first gate of the registry, so the refused requests above used up none.
  EXPECT_EQ(bound[0].handler, 0x51000u);
  EXPECT_EQ(bound[0].utcb, 0xb3000400u);
  // It starts with its creator's mask.
  EXPECT_EQ(ask({ 4, 0xffffffff, 0, 0 }, { 0x3e, 0x22030 }), 0);
  EXPECT_EQ(u->mr[0], 1u << 9);

  // A thread the kernel refuses to bind leaves nothing behind.
  bind_answer = -22;
  // The kernel's error reaches the caller unchanged, after the gate made for the thread has been
  // given back.
  EXPECT_EQ(ask({ 0, 0xb3000600 }, with(caller, { 0x3e, 0x24030 })), -22);
  ASSERT_EQ(registry.unregistered.size(), 1u);
  EXPECT_EQ(registry.unregistered[0], registry.registered[1]);
  // The thread must also be gone from the list, or a later request would find a handler without a
  // gate.
  EXPECT_EQ(ask({ 5 }, { 0x3e, 0x24030 }), -3);

  // Removal gives the handler back once.
  EXPECT_EQ(ask({ 1 }, { 0x3e, 0x22030 }), 0);
  ASSERT_EQ(registry.unregistered.size(), 2u);
  EXPECT_EQ(registry.unregistered[1], registry.registered[0]);
  // Removing a thread that is not known answers -22, while the other requests answer -3 for it.
  EXPECT_EQ(ask({ 1 }, { 0x3e, 0x22030 }), -22);
  EXPECT_EQ(ask({ 5 }, { 0x3e, 0x22030 }), -3);
  EXPECT_EQ(ask({ 1 }, { 0x8, 0x21030 }), -22);
  EXPECT_EQ(ask({ 1 }, {}), -1001);
}

TEST_F(Loader_objects, remote_reads_make_the_page_present_whatever_its_rights)
{
  Rilo::Remote_access_object ra(map);
  // A read in no region: -12, nothing mapped.
  EXPECT_EQ(q7_msgtag_label(send(ra, 0x400C, { 0, 0x50000, 2 })), -12);
  EXPECT_TRUE(rec.mapped.empty());
  // The address is as bad as before, yet the answer is -22: the width is judged before the page is
  // resolved.
  EXPECT_EQ(q7_msgtag_label(send(ra, 0x400C, { 0, 0x50000, 7 })), -22);
  EXPECT_EQ(q7_msgtag_label(send(ra, 0x400C, { 0, 0x50000 })), -1001);
  EXPECT_EQ(q7_msgtag_label(send(ra, 0x400C, { 9 })), -38);
  EXPECT_EQ(q7_msgtag_label(send(ra, 0x4005, { 0 })), -39);
}

TEST_F(Loader_objects, a_detach_makes_remote_reads_resolve_their_page_again)
{
  // The program's memory is the test's own: a region over a buffer.
  alignas(4096) static unsigned char memory[4096] = { 0x11, 0x22 };
  auto const page = std::uint32_t(reinterpret_cast<std::uintptr_t>(memory));
  // The upper limit is higher than in the fixture, because the buffer may lie anywhere in the
  // test's own address space.
  Rilo::Loader_map m{ 0x1000, 0xffffefff };
  m.set_fault_setup(Rilo::Fault_setup{ &rec, &rec, Rilo::Exception_view{ "rom/hello_c", 0 } });
  q7_umword_t at = page;
  ASSERT_EQ(m.attach(&at, 4096, Vorq::Region_handler(Q7::Cap(0x41000), 0, 0, 0x4), 0, 12, "", 0, 0), 0);
  Rilo::Remote_access_object ra(m);
  auto read_at = [&] { return q7_msgtag_label(send(ra, 0x400C, { 0, page, 1 })); };
  ASSERT_EQ(read_at(), 0);
  // Width code 1 reads two bytes, and 0x11, 0x22 make 0x2211 in little-endian order.
  EXPECT_EQ(u->mr[0], 0x2211u);
  EXPECT_EQ(u->mr[1], 0u);
  // From here a new mapping would fail, so a read that succeeds can only have used the page
  // already resolved.
  rec.result = -5;
  EXPECT_EQ(read_at(), 0) << "the page resolved last is read at once";
  EXPECT_EQ(rec.mapped.size(), 1u);
  // No region lies at 0x40000, so the detach fails with -2; it still has to drop the remembered
  // page.
  EXPECT_EQ(q7_msgtag_label(send(m, 0x4005, { 1, 0x40000, 0x1000, 0 })), -2);
  EXPECT_EQ(read_at(), -12) << "a detach, even a refused one, forgets the page";
  EXPECT_EQ(rec.mapped.size(), 2u);
}

// The program's munmap and fixed mappings detach ranges: one that meets a
// pager region (the loader's own memory) is refused and leaves the map as
// it was; the loader's whole-region detach of such a region goes on.
TEST_F(Loader_objects, ranges_over_pager_regions_are_not_detached)
{
  // Flag 1 detaches exactly the given range, flag 2 the whole region found at the address.
  enum : q7_umword_t { Pager = 0x20000, Plain = 0x30000, Detach_range = 1, Detach_whole = 2 };
  q7_umword_t at = Pager;
  // 0x407 differs from the plain region's 0x7 by the bit that marks a pager region.
  ASSERT_EQ(map.attach(&at, 0x2000, Vorq::Region_handler(Q7::Cap(0x42000), 0, 0, 0x407), 0, 12,
                       "", 0, 0), 0);
  at = Plain;
  ASSERT_EQ(map.attach(&at, 0x1000, Vorq::Region_handler(Q7::Cap(0x43000), 0, 0, 0x7), 0, 12,
                       "", 0, 0), 0);
  struct Case { q7_umword_t start, size, flags; long label; };
  // The ranges lie inside the pager region, reach into it from below, span the whole map and run
  // from its second page to 0x30fff. The last one also covers the plain region, which must
  // survive: the check has to be done before anything is removed.
  Case const cases[] = {
    { Pager, 0x1000, Detach_range, -13 },
    { Pager - 0x1000, 0x2000, Detach_range, -13 },
    { 0x1000, 0xbffff000, Detach_range, -13 },
    { Pager + 0x1000, 0x10000, Detach_range, -13 },
  };
  for (Case const &c : cases)
    {
      EXPECT_EQ(q7_msgtag_label(send(map, 0x4005, { 1, c.start, c.size, c.flags })), c.label)
        << std::hex << c.start;
      EXPECT_NE(map.find_region(Pager, Pager), nullptr);
      EXPECT_NE(map.find_region(Plain, Plain), nullptr);
    }
  EXPECT_EQ(q7_msgtag_label(send(map, 0x4005, { 1, Plain, 0x1000, Detach_range })), 0);
  // A size of 1 is enough, since the whole region goes, and the pager mark does not stop this
  // form.
  EXPECT_EQ(q7_msgtag_label(send(map, 0x4005, { 1, Pager, 1, Detach_whole })), 0);
  EXPECT_EQ(map.find_region(Pager, Pager), nullptr);
}

TEST_F(Loader_objects, the_loop_keeps_two_receive_slots)
{
  // One bit for each of the 64 slots, the first of them numbered 0x100.
  std::uint32_t bits[2] = {};
  Vorq::Util::Cap_alloc slots(bits, 64, 0x100);
  // The allocator has to be in place before the hooks, which take their receive slots from it.
  Vorq::cap_alloc = &slots;
  Rilo::Loop_hooks hooks;
  hooks.setup_wait(u);
  // The first buffer register is 0, the next two offer a slot each and the zero after them ends
  // the list.
  EXPECT_EQ(u->br[0], 0u);
  EXPECT_EQ(u->br[1], hooks.get_rcv_cap(0).cap() | 0xe);
  EXPECT_EQ(u->br[2], hooks.get_rcv_cap(1).cap() | 0xe);
  EXPECT_EQ(u->br[3], 0u);
  EXPECT_TRUE(hooks.get_rcv_cap(0).is_valid());
  EXPECT_FALSE(hooks.get_rcv_cap(2).is_valid());
  Q7::Type_info::Demand_t d;
  d.caps = 2;
  EXPECT_EQ(hooks.alloc_buffer_demand(d), 0);
  // The demand is compared with the two slots there are; asking for more, or for memory, is
  // refused and not provided.
  d.caps = 3;
  EXPECT_EQ(hooks.alloc_buffer_demand(d), -22);
  d.caps = 0;
  d.mem = 1;
  EXPECT_EQ(hooks.alloc_buffer_demand(d), -22);
  EXPECT_EQ(hooks.realloc_rcv_cap(0), -12);
  // The pointer would otherwise outlast slots, which lives on this test's stack.
  Vorq::cap_alloc = nullptr;
}

TEST_F(Loader_objects, the_loop_traces_requests_under_the_server_bit)
{
  Rilo::Loop_hooks hooks;
  q7_ipc_result const r{ q7_msgtag(-2, 2, 0, 0), 0x1234 };
  // Both levels have the message bit 0x2; just the first has 0x10, so only that bit can make the
  // difference.
  for (unsigned level : { 0x12u, 0x02u }) {
    Vorq::Dbg::level = level;
    testing::internal::CaptureStdout();
    hooks.trace_request(r);
    std::fflush(stdout);
    std::string const out = testing::internal::GetCapturedStdout();
    // The tag holds the label in its upper 16 bits and the word count at the bottom: -2 and 2 give
    // 0xfffe0002.
    EXPECT_EQ(out, level & 0x10 ? "vorq_rilo[svr]: request: tag=0xfffe0002 proto=-2 obj=0x1234\n" : "");
  }
}
