// The region-map server on any sequence of requests: every reply fits the
// message registers, a refused request leaves the map as it was, and the
// map's records stay ordered, disjoint and within their limits.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "q7/re/util/rm_server.h"

namespace {

struct Quiet_ops;
using Handler = Vorq::Util::Region_handler<Q7::Cap, Quiet_ops>;

struct Quiet_ops
{
  static long map_info(Handler const &h, q7_umword_t *, q7_umword_t *)
  {
    return h.memory().is_valid() ? 0 : -2;
  }
  static void free(Handler const &, uint64_t, uint64_t) {}
};

struct Map : Vorq::Util::Region_map<Handler>, Vorq::Util::Rm_server<Map>
{
  Map() : Region_map(0x1000, 0xbfffffff) {}
};

using Ranges = std::vector<Vorq::Util::Region_range>;

Ranges ranges(Map::Tree const &t, Map const &m, bool regions)
{
  Ranges out;
  t.find_first([&](Map::Record const *r) {
    FUZZ_CHECK(r->range.start <= r->range.end);
    FUZZ_CHECK(out.empty() || out.back().end < r->range.start);
    if (regions)
      FUZZ_CHECK(r->range.start >= m.lower_limit() && r->range.end <= m.upper_limit());
    FUZZ_CHECK(r->name_len <= 40);
    out.push_back(r->range);
    return false;
  });
  return out;
}

bool same(Ranges const &a, Ranges const &b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].start != b[i].start || a[i].end != b[i].end)
      return false;
  return true;
}

}

// Each request: one byte of word count, one of items, one of opcode, then
// its words and item words from the input (missing bytes are zero).
extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  Map m;
  q7_utcb u{};
  size_t at = 0;
  while (at + 3 <= size)
    {
      unsigned const words = data[at] % 64, items = data[at + 1] % 4;
      q7_umword_t const op = data[at + 2] % 10;
      at += 3;
      memset(&u, 0, sizeof(u));
      unsigned const sent = words + 2 * items < 63 ? words + 2 * items : 63;
      size_t const n = size - at < sent * 4u ? size - at : sent * 4u;
      memcpy(u.mr, data + at, n);
      at += n;
      u.mr[0] = op;
      Ranges const regions = ranges(m.regions(), m, true), areas = ranges(m.areas(), m, false);
      q7_msgtag_t const r = m.rm_dispatch(q7_msgtag(0x4005, words, items, 0), &u);
      FUZZ_CHECK(q7_msgtag_words(r) + 2 * q7_msgtag_items(r) <= 63);
      if (q7_msgtag_label(r) < 0)
        {
          FUZZ_CHECK(same(regions, ranges(m.regions(), m, true)));
          FUZZ_CHECK(same(areas, ranges(m.areas(), m, false)));
        }
      else
        {
          ranges(m.regions(), m, true);
          ranges(m.areas(), m, false);
        }
    }
  return 0;
}
