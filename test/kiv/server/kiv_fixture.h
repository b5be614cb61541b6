#pragma once
// The root task's objects over the fake kernel: one arena for the whole
// test program (the root task's own allocator keeps its pages across
// tests), the page array over it, the own task, factory, thread and root
// pager as fake objects, and an object pool.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "arena.h"
#include "fake_kernel.h"
#include "object_pool.h"
#include "pages.h"
#include "q7/out_stream.h"

class Kiv_fixture : public Fake_kernel_test
{
protected:
  enum : unsigned { Task_slot = 1, Factory_slot = 2, Thread_slot = 3, Pager_slot = 4 };
  enum : Kiv::Addr { Page = 4096, Arena_bytes = 32u << 20, Arena_align = 4u << 20 };

  static Arena &arena()
  {
    static Arena a(Arena_bytes, Arena_align);
    return a;
  }

  void SetUp() override
  {
    Fake_kernel_test::SetUp();
    static bool ready = false;
    if (!ready)
      {
        static std::vector<std::uint32_t> counters(Arena_bytes / Page);
        Kiv::page_alloc().free(arena().at(0), arena().size(), true);
        Kiv::Pages::pages = counters.data();
        Kiv::Pages::base_addr = arena().at(0);
        Kiv::Pages::max_addr = arena().at(0) + Arena_bytes;
        Q7::Out_stream::init_streams();
        ready = true;
      }
    k.objects[Task_slot] = [this](Fake::Call const &c, q7_utcb *) {
      if (c.mr(0) == 2)   // Cap_info
        return Fake::Reply{ q7_msgtag(gone.count(c.mr(1) & ~0xfffu) ? 0 : 1, 0, 0, 0) };
      return Fake::Reply{};
    };
    k.objects[Factory_slot] = [](Fake::Call const &, q7_utcb *) { return Fake::Reply{}; };
    k.objects[Thread_slot] = [](Fake::Call const &, q7_utcb *) { return Fake::Reply{}; };
    k.objects[Pager_slot] = [](Fake::Call const &, q7_utcb *) { return Fake::Reply{}; };
  }

  // The request's words from MR0 on; the tag it goes with.
  q7_msgtag_t request(int proto, std::initializer_list<q7_umword_t> words, unsigned items = 0)
  {
    unsigned i = 0;
    for (q7_umword_t w : words)
      u->mr[i++] = w;
    return q7_msgtag(proto, unsigned(words.size()) - 2 * items, items, 0);
  }

  // The flexpages of every unmap the own task received, in order.
  std::vector<q7_umword_t> unmapped()
  {
    std::vector<q7_umword_t> r;
    for (Fake::Call const &c : k.calls_to(Task_slot))
      if (q7_msgtag_label(c.tag) == -11 && c.mr(0) == 1 && c.mr(1) == 0)
        for (unsigned i = 2; i < c.words(); ++i)
          r.push_back(c.mr(i));
    return r;
  }

  std::uint32_t bits[8192 / 32] = {};
  Vorq::Util::Cap_alloc slots{ bits, 8192, 0x101 };
  Kiv::Object_pool pool{ &slots, Q7::Cap(Thread_slot << 12) };
  std::set<q7_umword_t> gone;    // capabilities Cap_info reports as gone
};

// Text from bytes in the UTCB.
inline std::string utcb_text(q7_utcb const *u, unsigned byte, unsigned len)
{
  return std::string(reinterpret_cast<char const *>(u->mr) + byte, len);
}

// Writes a string into message registers from word `at` on.
inline void put_text(q7_utcb *u, unsigned at, std::string const &s)
{
  std::memcpy(&u->mr[at], s.data(), s.size());
}
