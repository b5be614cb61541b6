// The flexpage decoder and the fitting of a send flexpage into a receive
// window on any words: the fields give the word back, the builders' words
// decode to what they were given, and a fit lies inside both ranges,
// aligned to its own size, never larger than either.

#include <cstddef>
#include <cstdint>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_check.h"
#include "kern/fpage.h"
#include "q7/fpage.h"

namespace {

void check_fields(q7_fpage f)
{
  Mword const back = f.base() << q7_fpage::Base_shift | f.order() << q7_fpage::Order_shift
                     | Mword(f.type()) << q7_fpage::Type_shift | f.rights();
  FUZZ_CHECK(back == f.raw());
}

void check_builders(Mword addr, unsigned order, unsigned rights)
{
  q7_fpage const m(q7_mem_fpage(addr, order, rights));
  FUZZ_CHECK(m.type() == q7_fpage::Memory);
  FUZZ_CHECK(m.order() == (order & q7_fpage::Order_mask));
  FUZZ_CHECK(m.base() == addr >> q7_fpage::Base_shift);
  FUZZ_CHECK(m.rights() == (rights & q7_fpage::Rights_mask));

  q7_fpage const o(q7_obj_fpage(addr, rights & q7_fpage::Rights_mask));
  FUZZ_CHECK(o.type() == q7_fpage::Obj && o.order() == 0);
  FUZZ_CHECK(o.base() == addr >> q7_fpage::Base_shift);
}

// [start, start + 2^order) as 64-bit numbers, so that no end wraps.
struct Range
{
  uint64_t start, size;
  bool holds(uint64_t s, uint64_t n) const { return s >= start && s + n <= start + size; }
};

Range range_of(q7_fpage f, unsigned units)
{
  uint64_t const size = uint64_t(1) << units;
  return { uint64_t(f.base()) & ~(size - 1), size };
}

void check_fit(q7_fpage f, q7_fpage w, Map_control c, q7_fpage::Type kind)
{
  unsigned s, r;
  bool const named = f.size_order(kind, &s) && w.size_order(kind, &r);
  Fpage_fit fit;
  bool const ok = fit_fpage(f, w, c, kind, &fit);
  FUZZ_CHECK(ok == named);
  if (!ok)
    return;
  FUZZ_CHECK(s <= q7_fpage::Max_size_order && r <= q7_fpage::Max_size_order);
  FUZZ_CHECK(fit.order == (s < r ? s : r));
  uint64_t const n = uint64_t(1) << fit.order;
  FUZZ_CHECK(range_of(f, s).holds(fit.send, n));
  FUZZ_CHECK(range_of(w, r).holds(fit.rcv, n));
  FUZZ_CHECK(fit.send % n == 0 && fit.rcv % n == 0);
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  FuzzedDataProvider in(data, size);
  q7_fpage const f(in.ConsumeIntegral<Mword>());
  q7_fpage const w(in.ConsumeIntegral<Mword>());
  Map_control const c(in.ConsumeIntegral<Mword>());
  check_fields(f);
  check_fields(w);
  check_builders(in.ConsumeIntegral<Mword>(), in.ConsumeIntegral<uint8_t>(),
                 in.ConsumeIntegral<uint8_t>());
  for (auto kind : { q7_fpage::Memory, q7_fpage::Io, q7_fpage::Obj })
    check_fit(f, w, c, kind);
  return 0;
}
