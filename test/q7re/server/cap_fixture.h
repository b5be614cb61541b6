#pragma once
// A fake kernel with the own task answering unmaps, and a counting
// allocator from slot 0x100 on as the process-wide one.

#include "fake_kernel.h"

#include "q7/re/util/counting_cap_alloc.h"

class Server_test : public Fake_kernel_test
{
protected:
  enum : long { Bias = 0x100 };

  void SetUp() override
  {
    Fake_kernel_test::SetUp();
    k.objects[1] = [](Fake::Call const &, q7_utcb *) { return Fake::Reply{}; };
    Vorq::cap_alloc = &alloc;
  }

  ~Server_test() override { Vorq::cap_alloc = nullptr; }

  static q7_umword_t slot(int i) { return q7_umword_t(Bias + i) << 12; }

  // The unmaps of the own task, as the flexpages they name.
  std::vector<q7_umword_t> unmapped()
  {
    std::vector<q7_umword_t> r;
    for (Fake::Call const &c : k.calls_to(1))
      r.push_back(c.mr(2));
    return r;
  }

  unsigned char counters[Vorq::Util::Counting_cap_alloc::Size];
  long first_free = Bias;
  Vorq::Util::Counting_cap_alloc alloc{ counters, &first_free };
};
