// Random sequences of map, grant and flush over four spaces and three page
// sizes, checked after every step against a reference parent relation: every
// mapping is found where the model has it, nothing removed is found, the
// joint lookup reports every pair's relation, every space is charged exactly
// for what it pays for, and after the teardown nothing is left.

#include <random>
#include <vector>

#include "mapdb_fixture.h"

namespace {

struct Rec
{
  Mem_space *space;
  Mword va, pfn, size;
  int parent;  // index of the parent record, -1 for the root
  bool live;
};

class Mapdb_model_test : public Mapdb_fixture, public ::testing::WithParamInterface<unsigned>
{
protected:
  std::vector<Rec> recs;
  std::mt19937 rng { GetParam() };
  Mem_space *spaces[4] = { &a, &b, &c, &d };

  Mword pick(Mword n) { return std::uniform_int_distribution<Mword>(0, n - 1)(rng); }
  bool chance(unsigned percent) { return pick(100) < percent; }

  static Mword log2(Mword size) { return __builtin_ctz(size); }

  // A size no bigger than limit, small sizes more often.
  Mword pick_size(Mword limit)
  {
    Mword const sizes[] = { Pages_4k, Pages_4k, Pages_2m, Pages_2m, Pages_1g };
    Mword s;
    do
      s = sizes[pick(5)];
    while (s > limit);
    return s;
  }

  std::vector<int> live_recs() const
  {
    std::vector<int> v;
    for (int i = 0; i < int(recs.size()); ++i)
      if (recs[i].live)
        v.push_back(i);
    return v;
  }

  // True when space has nothing mapped in [va, va + size) except record skip.
  bool va_free(Mem_space *s, Mword va, Mword size, int skip = -2) const
  {
    for (int i = 0; i < int(recs.size()); ++i)
      if (recs[i].live && i != skip && recs[i].space == s && recs[i].va < va + size
          && va < recs[i].va + recs[i].size)
        return false;
    return true;
  }

  // An aligned virtual position from a small window, so that spaces collide.
  Mword pick_va(Mword size) { return size * pick(size == Pages_1g ? 4 : 48); }

  // Source offsets stay in the first 8 MB of RAM, so that pages meet often.
  Mword pick_pfn_in(Mword base, Mword span, Mword size)
  {
    Mword const window = span < 4 * Pages_2m ? span : 4 * Pages_2m;
    return base + (pick(window) & ~(size - 1));
  }

  bool is_ancestor(int anc, int x) const
  {
    for (int p = recs[x].parent; p >= 0; p = recs[p].parent)
      if (p == anc)
        return true;
    return false;
  }

  void step_map()
  {
    std::vector<int> live = live_recs();
    int const src = live.empty() || chance(30) ? -1 : live[pick(live.size())];
    Mword const src_size = src < 0 ? Pages_1g : recs[src].size;
    Mword const size = pick_size(src_size);
    Mword const pfn = src < 0 ? pick_pfn_in(Ram_pfn, Pages_1g, size)
                              : pick_pfn_in(recs[src].pfn, src_size, size);
    Mem_space *const to = spaces[pick(4)];
    Mword const va = pick_va(size);
    if (!va_free(to, va, size))
      return;

    Mem_space *const from = src < 0 ? &root : recs[src].space;
    Mword const from_va = src < 0 ? pfn : recs[src].va;
    ASSERT_NE(map(from, from_va, pfn, to, va, size), nullptr);
    recs.push_back({ to, va, pfn, size, src, true });
  }

  void step_grant()
  {
    std::vector<int> live = live_recs();
    if (live.empty())
      return;
    int const r = live[pick(live.size())];
    Mem_space *const to = spaces[pick(4)];
    Mword const va = pick_va(recs[r].size);
    if (!va_free(to, va, recs[r].size, r))
      return;
    ASSERT_TRUE(grant(recs[r].space, recs[r].va, recs[r].pfn, to, va));
    recs[r].space = to;
    recs[r].va = va;
  }

  void kill_subtree(int r)
  {
    recs[r].live = false;
    for (int i = 0; i < int(recs.size()); ++i)
      if (recs[i].live && recs[i].parent == r)
        kill_subtree(i);
  }

  void step_flush()
  {
    std::vector<int> live = live_recs();
    int const m = live.empty() || chance(15) ? -1 : live[pick(live.size())];
    bool const me_too = m >= 0 && chance(50);
    Mword const size = m < 0 ? Pages_1g : recs[m].size;
    Mword const base = m < 0 ? Ram_pfn : recs[m].pfn;
    Mword begin = 0, end = size;
    if (chance(50))
      {
        Mword const window = size < 4 * Pages_2m ? size : 4 * Pages_2m;
        begin = pick(window);
        end = begin + 1 + pick(window - begin);
      }

    if (m < 0)
      flush(&root, Ram_pfn, Ram_pfn, false, begin, end);
    else
      flush(recs[m].space, recs[m].va, recs[m].pfn, me_too, begin, end);

    // Same-size children go whole, smaller ones when they meet the range.
    for (int i = 0; i < int(recs.size()); ++i)
      if (recs[i].live && recs[i].parent == m
          && (me_too || recs[i].size == size
              || (recs[i].pfn < base + end && base + begin < recs[i].pfn + recs[i].size)))
        kill_subtree(i);
    if (me_too)
      recs[m].live = false;
  }

  // What lookup must answer: a live mapping of s whose frame and virtual page
  // at its own level hold pfn and va.
  bool model_found(Mem_space *s, Mword pfn, Mword va) const
  {
    for (Rec const &r : recs)
      if (r.live && r.space == s && (pfn >> log2(r.size)) == (r.pfn >> log2(r.size))
          && (va >> log2(r.size)) == (r.va >> log2(r.size)))
        return true;
    return false;
  }

  void check()
  {
    audit();
    for (int i = 0; i < int(recs.size()); ++i)
      {
        Rec const &r = recs[i];
        ASSERT_EQ(found(r.space, r.pfn, r.va), model_found(r.space, r.pfn, r.va))
          << "record " << i;
        if (!r.live)
          continue;
        Mem_space *const ps = r.parent < 0 ? &root : recs[r.parent].space;
        Mword const pva = r.parent < 0 ? r.pfn : recs[r.parent].va;
        Mword const ppfn = r.parent < 0 ? r.pfn : recs[r.parent].pfn;
        ASSERT_EQ(relation(ps, ppfn, pva, r.space, r.pfn, r.va), 0) << "parent of " << i;
      }
    check_random_pairs();
  }

  // The joint lookup against the model for pairs of live records.
  void check_random_pairs()
  {
    std::vector<int> live = live_recs();
    for (unsigned k = 0; k < 2 * live.size(); ++k)
      {
        int const x = live[pick(live.size())];
        int const y = live[pick(live.size())];
        int const expect = x == y || is_ancestor(y, x) ? 2 : recs[y].parent == x ? 0 : 1;
        ASSERT_EQ(relation(recs[x].space, recs[x].pfn, recs[x].va, recs[y].space, recs[y].pfn,
                           recs[y].va),
                  expect)
          << "source " << x << " destination " << y;
      }
  }
};

TEST_P(Mapdb_model_test, random_map_grant_flush_follow_the_model)
{
  for (int i = 0; i < 250; ++i)
    {
      unsigned const op = pick(10);
      if (op < 6)
        step_map();
      else if (op < 8)
        step_grant();
      else
        step_flush();
      ASSERT_NO_FATAL_FAILURE(check()) << "after step " << i;
      if (HasFailure())
        return;
    }

  // Teardown: the root takes its whole frame back.
  flush(&root, Ram_pfn, Ram_pfn, false, 0, Pages_1g);
  for (Mem_space *s : spaces)
    EXPECT_EQ(s->quota.used(), 0u);
  EXPECT_EQ(root.quota.used(), treemap_charge(4));
  EXPECT_TRUE(env.mappings.empty());
  EXPECT_EQ(env.treemaps.size(), 1u);
  EXPECT_EQ(env.frame_arrays.size(), 1u);
  Mapdb_audit const au = audit();
  EXPECT_EQ(au.mappings, 0u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, Mapdb_model_test, ::testing::Range(1u, 31u));

}
