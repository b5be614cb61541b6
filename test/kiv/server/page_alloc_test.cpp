// The page allocator: the edge cases of first fit with alignment and
// bounds, inward rounding of fresh memory, merging, the largest block,
// and random sequences (of any blocks and of single pages) checked
// against a bitmap of 8-byte granules.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "arena.h"
#include "page_alloc.h"

namespace {

using Kiv::Addr;
using Kiv::Page_free_list;
using Blocks = std::vector<std::pair<Addr, Addr>>;  // {offset, size}

enum : Addr { Mib = 0x100000, Kib = 0x400 };

class Page_alloc : public ::testing::Test
{
protected:
  Blocks blocks() const
  {
    Blocks r;
    // Offsets from the start of the arena keep the expected lists independent of where the arena
    // lies in memory.
    list.for_each_block([&](Addr start, Addr size) { r.push_back({ start - arena.at(0), size }); });
    return r;
  }
  // The third argument makes the free take effect even when give_back is off, and is how fresh
  // memory enters the list.
  void free_initial(Blocks const &b)
  {
    for (auto [off, size] : b)
      list.free(arena.at(off), size, true);
  }

  // With the start on a 2-MiB boundary, offset 2 MiB is aligned as an address too, which the
  // splitting case below relies on.
  Arena arena{ 8 * Mib, 2 * Mib };
  Page_free_list list;
};

TEST_F(Page_alloc, edge_cases)
{
  // Some rows traced: one byte is rounded up to a granule of 8, so the rest starts at 0x1008. A
  // lower bound of 0x2004 with alignment 0x1000 gives 0x3000. A block of 0x1000 at 0x1000 ends at
  // 0x1fff, one too far for the bound 0x1ffe. Fresh memory from 0x1003 to 0x1023 shrinks to 0x1008
  // to 0x1020, which is just 0x18 bytes.
  struct Case
  {
    char const *what;
    Blocks initial;
    Addr size, align, min_off, max_off;   // bounds as offsets; max_off 0: no bound
    Addr want;                            // the offset answered; ~0: none
    Blocks after;
  } const cases[] = {
    { "one byte takes a granule", { { 0x1000, 0x1000 } }, 1, 0, 0, 0, 0x1000, { { 0x1008, 0xff8 } } },
    { "a 2-MiB alignment splits the block in two", { { 0x1000, 0x400000 } }, 0x10000, 2 * Mib, 0, 0,
      2 * Mib, { { 0x1000, 2 * Mib - 0x1000 }, { 2 * Mib + 0x10000, 0x201000 - 0x10000 } } },
    { "an exact fit takes the block away", { { 0x1000, 0x1000 }, { 0x3000, 0x2000 } }, 0x2000, 0x1000,
      0, 0, 0x3000, { { 0x1000, 0x1000 } } },
    { "the lowest block that fits", { { 0x1000, 0x800 }, { 0x3000, 0x2000 } }, 0x1000, 0, 0, 0, 0x3000,
      { { 0x1000, 0x800 }, { 0x4000, 0x1000 } } },
    { "the lower bound moves the start", { { 0x1000, 0x4000 } }, 0x1000, 0x1000, 0x2004, 0, 0x3000,
      { { 0x1000, 0x2000 }, { 0x4000, 0x1000 } } },
    { "the last byte must lie at the upper bound or below", { { 0x1000, 0x4000 } }, 0x1000, 0, 0,
      0x1ffe, ~Addr(0), { { 0x1000, 0x4000 } } },
    { "the last byte on the upper bound", { { 0x1000, 0x4000 } }, 0x1000, 0, 0, 0x1fff, 0x1000,
      { { 0x2000, 0x3000 } } },
    { "an alignment beyond every block", { { 0x1000, 0x4000 } }, 8, 4 * Mib, 0, 0, ~Addr(0),
      { { 0x1000, 0x4000 } } },
    { "fresh memory is rounded inward", { { 0x1003, 0x20 } }, 0x18, 0, 0, 0, 0x1008, {} },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      // The rows share one arena, so the list is replaced by an empty one before each of them.
      Page_free_list fresh;
      list = fresh;
      free_initial(c.initial);
      Addr const max = c.max_off ? arena.at(c.max_off) : ~Addr(0);
      Addr const got = list.alloc(c.size, c.align, arena.at(c.min_off), max);
      // The allocator answers 0 when nothing fits, while the table uses ~0, because 0 would be a
      // valid offset.
      EXPECT_EQ(got, c.want == ~Addr(0) ? 0 : arena.at(c.want));
      EXPECT_EQ(blocks(), c.after);
    }
}

TEST_F(Page_alloc, a_free_that_touches_both_neighbours_leaves_one_block)
{
  free_initial({ { 0x1000, 0x1000 }, { 0x3000, 0x1000 } });
  // The block fills the gap from 0x2000 to 0x3000 exactly, so it has to join the one below and the
  // one above in a single call.
  list.free(arena.at(0x2000), 0x1000);
  EXPECT_EQ(blocks(), (Blocks{ { 0x1000, 0x3000 } }));
  EXPECT_EQ(list.total(), 0x3000u);
}

TEST_F(Page_alloc, without_giving_back_a_free_changes_nothing)
{
  free_initial({ { 0x1000, 0x1000 } });
  // With the flag off, an ordinary free leaves the memory out of the list. The same call with the
  // third argument true still adds it.
  list.give_back = false;
  list.free(arena.at(0x4000), 0x1000);
  EXPECT_EQ(blocks(), (Blocks{ { 0x1000, 0x1000 } }));
  list.free(arena.at(0x4000), 0x1000, true);
  EXPECT_EQ(blocks(), (Blocks{ { 0x1000, 0x1000 }, { 0x4000, 0x1000 } }));
}

TEST_F(Page_alloc, the_largest_block_when_none_is_as_large_as_asked)
{
  free_initial({ { 0x1000, 0x10000 }, { 0x100000, 256 * Kib }, { 0x200000, 0x20000 } });
  // No block holds 1 MiB, so the largest one is taken whole and size is lowered to what was given,
  // 256 KiB.
  Addr size = Mib;
  EXPECT_EQ(list.alloc_max(0x1000, &size, 0x1000, 0x1000), arena.at(0x100000));
  EXPECT_EQ(size, 256 * Kib);
  EXPECT_EQ(blocks(), (Blocks{ { 0x1000, 0x10000 }, { 0x200000, 0x20000 } }));

  // When a block is large enough, first fit applies: the 0x10000 block at 0x1000 serves the
  // request although a larger one exists.
  size = 0x8000;
  EXPECT_EQ(list.alloc_max(0x1000, &size, 0x1000, 0x1000), arena.at(0x1000));
  EXPECT_EQ(size, 0x8000u);

  // A request below the minimum of 0x1000 is refused even though free blocks remain, and size is
  // set to 0 so that the caller sees no stale value.
  size = 0x800;
  EXPECT_EQ(list.alloc_max(0x1000, &size, 0x1000, 0x1000), 0u);
  EXPECT_EQ(size, 0u);
}

TEST_F(Page_alloc, the_dump_shows_every_block_with_its_size_in_a_unit_that_fits)
{
  free_initial({ { 0x1000, 104 }, { 0x2000, 0x1000 }, { 2 * Mib, 2 * Mib } });
  Vorq::Dbg const on{ 1, "KIV", nullptr }, off{ 0x100, "KIV", nullptr };
  auto line = [&](Addr off_start, Addr size, char const *n) {
    char l[80];
    // The second address is that of the last byte, not the end: hence the size minus one.
    snprintf(l, sizeof l, "%12p - %12p (%s)\n", reinterpret_cast<void *>(arena.at(off_start)),
             reinterpret_cast<void *>(arena.at(off_start) + size - 1), n);
    return std::string(l);
  };
  // The dump runs twice but the lines are expected once, so the channel that is off must print
  // nothing.
  std::string const expect = line(0x1000, 104, "104 Byte") + line(0x2000, 0x1000, "4 kB")
                             + line(2 * Mib, 2 * Mib, "2 MB");
  testing::internal::CaptureStdout();
  list.dump(on);
  list.dump(off);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expect);
}

// Random allocations and frees against a bitmap of granules: every answer
// is the first fit the bitmap shows, and the list is the bitmap's runs.
TEST_F(Page_alloc, random_sequences_match_a_granule_bitmap)
{
  enum : Addr { Span = 0x10000, G = Page_free_list::Granule, Granules = Span / G };
  // A fixed seed makes each run repeat the same sequence, so a reported round and step can be
  // reached again.
  std::mt19937 rng(42);
  for (int round = 0; round < 40; ++round)
    {
      Page_free_list fresh;
      list = fresh;
      std::vector<bool> free_g(Granules, false);
      auto model_free = [&](Addr off, Addr size) {
        for (Addr g = off / G; g < (off + size) / G; ++g)
          free_g[g] = true;
      };
      for (int i = 0; i < 6; ++i)
        {
          Addr const off = (rng() % (Span / 0x1000)) * 0x1000;
          // Sizes are 1 to 8 KiB and are cut at the end of the span, so the model is never indexed
          // past its last granule.
          Addr const size = std::min<Addr>(Span - off, ((rng() % 8) + 1) * 0x400);
          bool already = false;
          for (Addr g = off / G; g < (off + size) / G; ++g)
            already |= free_g[g];
          // Memory may be freed only once, so a random block that overlaps one already free is
          // left out.
          if (already)
            continue;
          list.free(arena.at(off), size, true);
          model_free(off, size);
        }
      std::vector<std::pair<Addr, Addr>> taken;
      for (int step = 0; step < 200; ++step)
        {
          if (!taken.empty() && rng() % 3 == 0)
            {
              auto it = taken.begin() + rng() % taken.size();
              list.free(arena.at(it->first), it->second);
              model_free(it->first, it->second);
              taken.erase(it);
            }
          else
            {
              // Every fourth a page fault's page, through its own path.
              bool const page = rng() % 4 == 0;
              Addr const size = page ? Page_free_list::Page : (rng() % 0x800) + 1;
              Addr const align = page ? Page_free_list::Page : Addr(1) << (rng() % 13);
              // One request in four has a random lower bound and one in four a random upper bound.
              // The upper one is never below the lower, and as lo is less than Span the modulus is
              // never 0.
              Addr const lo = (rng() % 4) ? 0 : rng() % Span;
              Addr const hi = (rng() % 4) ? Span - 1 : lo + rng() % (Span - lo);
              // The list deals in whole granules: a size of 1 needs 8 bytes and an alignment below
              // 8 counts as 8.
              Addr const need = (size + G - 1) & ~(G - 1);
              Addr const a = align < G ? Addr(G) : align;
              // The first fit the bitmap shows.
              Addr want = ~Addr(0);
              for (Addr run = 0; run < Granules && want == ~Addr(0);)
                {
                  if (!free_g[run])
                    {
                      ++run;
                      continue;
                    }
                  Addr end = run;
                  while (end < Granules && free_g[end])
                    ++end;
                  // Alignment applies to real addresses, so the start of the run is turned into
                  // one before rounding up.
                  Addr const abs_start = arena.at(run * G);
                  Addr s = (abs_start + a - 1) & ~(a - 1);
                  Addr const abs_lo = (arena.at(lo) + a - 1) & ~(a - 1);
                  // Both values are already aligned, so the larger one is aligned as well and
                  // needs no second rounding.
                  if (s < abs_lo)
                    s = abs_lo;
                  // The block must end inside the run, and its last byte may lie on the upper
                  // bound but not beyond it.
                  if (s + need <= arena.at(end * G) && s + need - 1 <= arena.at(hi))
                    want = s - arena.at(0);
                  run = end;
                }
              Addr const got = page ? list.alloc_page(arena.at(lo), arena.at(hi))
                                    : list.alloc(size, align, arena.at(lo), arena.at(hi));
              ASSERT_EQ(got ? got - arena.at(0) : ~Addr(0), want)
                << "round " << round << " step " << step;
              if (got)
                {
                  for (Addr g = want / G; g < (want + need) / G; ++g)
                    free_g[g] = false;
                  // The rounded size is recorded, not the one asked for, so that the later free
                  // covers whole granules in the list and the model alike.
                  taken.push_back({ want, need });
                }
            }
          // Runs are as long as possible, so two touching blocks that the list failed to merge
          // would show up here as a difference.
          Blocks runs;
          for (Addr g = 0; g < Granules;)
            if (!free_g[g])
              ++g;
            else
              {
                Addr e = g;
                while (e < Granules && free_g[e])
                  ++e;
                runs.push_back({ g * G, (e - g) * G });
                g = e;
              }
          ASSERT_EQ(blocks(), runs) << "round " << round << " step " << step;
        }
    }
}

}
