// The maps against a reference model that records owner and rights page by
// page: random add, reserve, allocation and split sequences, with the whole
// map compared after every step (same regions, equal neighbours merged, no
// node lost or leaked).

#include "varda0_fixture.h"

#include <optional>
#include <random>

namespace {

using namespace Varda0;
using namespace Varda0_test;

// A small window makes random ranges overlap and touch often.
enum : unsigned { Window_pages = 48 };
constexpr q7_umword_t Window = 0x10000000;

struct Page_state
{
  // Comparing optionals of this type also makes two absent pages equal, and an absent page unequal
  // to a present one.
  unsigned owner, rights;
  bool operator==(Page_state const &) const = default;
};

// The map as it should be: a page is absent or has an owner and rights;
// regions are the runs of equal pages.
class Model
{
public:
  std::vector<std::optional<Page_state>> pages = std::vector<std::optional<Page_state>>(Window_pages);

  std::vector<Region> runs() const
  {
    std::vector<Region> r;
    for (unsigned i = 0; i < Window_pages; ++i)
      {
        if (!pages[i])
          continue;
        // Region ends are inclusive, hence the + 1. An absent page leaves a gap in the addresses,
        // so equal pages on both sides of it stay two regions.
        if (!r.empty() && r.back().end + 1 == addr(i) && r.back().owner == pages[i]->owner
            && r.back().rights == pages[i]->rights)
          r.back().end = addr(i) + Page_size - 1;
        else
          r.push_back({ addr(i), addr(i) + Page_size - 1, pages[i]->owner, pages[i]->rights });
      }
    return r;
  }

  // The run holding page i, as first and last page index.
  std::pair<unsigned, unsigned> run_of(unsigned i) const
  {
    // An absent page would give the run of absent pages around it; the callers ask about present
    // pages.
    unsigned a = i, b = i;
    while (a > 0 && pages[a - 1] == pages[i])
      --a;
    while (b + 1 < Window_pages && pages[b + 1] == pages[i])
      ++b;
    return { a, b };
  }

  // Owner_self stands for removal: its pages become absent, so no page in the model is ever owned
  // by it.
  void set(unsigned a, unsigned b, unsigned owner, unsigned rights)
  {
    for (unsigned i = a; i <= b; ++i)
      pages[i] = owner == Owner_self ? std::nullopt : std::optional<Page_state>({ owner, rights });
  }

  bool add(unsigned a, unsigned b, unsigned owner, unsigned rights)
  {
    // Everything the range overlaps is absorbed whole.
    if (pages[a])
      a = run_of(a).first;
    // Widening the two ends is enough, since runs wholly inside are overwritten anyway. With one
    // run on pages 4 to 43, adding 10 to 12 gives all of 4 to 43 the new owner and rights.
    if (pages[b])
      b = run_of(b).second;
    set(a, b, owner, rights);
    return true;
  }

  bool reserve(unsigned a, unsigned b, unsigned owner, unsigned rights)
  {
    // The whole range is checked before anything is written, so a refusal changes nothing. For
    // Owner_self this means that just free or absent pages can be taken out.
    for (unsigned i = a; i <= b; ++i)
      if (pages[i] && pages[i]->owner != Owner_free && pages[i]->owner != owner)
        return false;
    // Worked out before the writes below, which would change the runs that run_of sees.
    std::vector<bool> keep(Window_pages);
    for (unsigned i = a; i <= b; ++i)
      if (pages[i] && pages[i]->owner == owner)
        {
          // With an own run on 10 to 20 of rights 5, reserving 15 to 25 with rights 7 leaves 15 to
          // 20 at 5 and gives 21 to 25 rights 7. An own run inside the range takes the new rights.
          auto [ra, rb] = run_of(i);
          // An own run that reaches out of the range keeps its rights.
          if (ra < a || rb > b)
            for (unsigned j = ra; j <= rb; ++j)
              keep[j] = true;
        }
    for (unsigned i = a; i <= b; ++i)
      if (!keep[i])
        set(i, i, owner, rights);
    return true;
  }

  // The owner's rights afterwards, or nothing.
  std::optional<unsigned> alloc_range(unsigned a, unsigned b, unsigned owner, unsigned rights)
  {
    if (!pages[a])
      return std::nullopt;
    // The range has to lie in a single run. If the owner has it already, the existing rights are
    // the answer and nothing changes; a free range takes the requested rights.
    auto [ra, rb] = run_of(a);
    if (rb < b)
      return std::nullopt;
    Page_state const r = *pages[a];
    if (r.owner == owner)
      return r.rights;
    if (r.owner != Owner_free)
      return std::nullopt;
    set(a, b, owner, rights);
    return rights;
  }

  std::optional<unsigned> alloc_page(unsigned i, unsigned owner, unsigned wanted)
  {
    // The wanted rights are a test and are not stored: 6 on a page with rights 5 is refused, as 6
    // & ~5 is 2, while 4 is granted and answers 5.
    if (!pages[i] || (pages[i]->owner != Owner_free && pages[i]->owner != owner)
        || (wanted & ~pages[i]->rights))
      return std::nullopt;
    unsigned const rights = pages[i]->rights;
    set(i, i, owner, rights);
    return rights;
  }

  std::optional<q7_umword_t> alloc_aligned(unsigned order_pages, unsigned owner)
  {
    // Runs come in address order, so the lowest free run that fits wins.
    for (Region const &r : runs())
      {
        if (r.owner != Owner_free)
          continue;
        q7_umword_t const size = order_pages * Page_size;
        // Rounds up to a multiple of size, which must be a power of two. For four pages of 4 KiB,
        // 0x10005000 becomes 0x10008000.
        q7_umword_t const a = (r.start + size - 1) & ~(size - 1);
        // Rounding may pass the end of the run, and the first test keeps the subtraction from
        // wrapping. The end is inclusive, so a block needs size - 1 beyond its start.
        if (a < r.end && r.end - a >= size - 1)
          {
            set(index(a), index(a) + order_pages - 1, owner, Rights_rwx);
            return a;
          }
      }
    return std::nullopt;
  }

  static q7_umword_t addr(unsigned i) { return Window + i * Page_size; }
  static unsigned index(q7_umword_t a) { return (a - Window) / Page_size; }
};

class Mem_map_model : public Memory_test
{};

TEST_F(Mem_map_model, random_sequences_match_the_page_model_after_every_step)
{
  unsigned const owners[] = { Owner_free, Owner_self, Owner_root_task, 12, 13 };
  unsigned const rights[] = { Rights_rwx, Right_r | Right_x, Rights_rw };
  // Fixed seeds make a failing sequence repeatable, and the page passed to the pool differs from
  // seed to seed.
  for (unsigned seed = 1; seed <= 6; ++seed)
    {
      Page_pool p;
      p.init(arena.page(1 + seed));
      Node_slab s(p);
      Mem_map map(s);
      Model model;
      std::mt19937 rng(seed);
      auto pick = [&rng](auto const &table) { return table[rng() % std::size(table)]; };

      // Pages 0 to 3 and 44 to 47 start absent, so ranges also cross the edges of the map.
      ASSERT_TRUE(map.add_region(mr(Window + 4 * Page_size, Window + 44 * Page_size - 1, 0, 7)));
      model.add(4, 43, 0, 7);
      for (unsigned step = 0; step < 800; ++step)
        {
          unsigned a = rng() % Window_pages, b = rng() % Window_pages;
          if (a > b)
            std::swap(a, b);
          // Half of the ranges are cut to at most four pages: 10 to 31 becomes 10 to 11, as 21 % 4
          // is 1. Long ones alone would keep flattening the map.
          if (rng() % 2)
            b = a + (b - a) % 4;
          unsigned const o = pick(owners), r = pick(rights);
          q7_umword_t const start = Model::addr(a), end = Model::addr(b) + Page_size - 1;
          std::string what;
          switch (rng() % 5)
            {
            case 0:
              what = "add";
              ASSERT_EQ(map.add_region(mr(start, end, o, r)), model.add(a, b, o, r));
              break;
            case 1:
              what = "reserve";
              ASSERT_EQ(map.reserve_range(mr(start, end, o, r)), model.reserve(a, b, o, r));
              break;
            case 2:
              {
                what = "alloc_range";
                // The two marks are not allocated for. Nothing has changed yet, so skipping the
                // comparison at the end of the step loses nothing.
                if (o == Owner_free || o == Owner_self)
                  continue;
                unsigned got = 0;
                q7_umword_t const at = map.alloc_range(mr(start, end, o, r), &got);
                std::optional<unsigned> want = model.alloc_range(a, b, o, r);
                ASSERT_EQ(at, want ? start : Mem_map::No_address);
                // The rights are compared on success; after a refusal got has no expected value.
                if (want)
                  {
                    ASSERT_EQ(got, *want);
                  }
                break;
              }
            case 3:
              {
                what = "alloc_page";
                if (o == Owner_free || o == Owner_self)
                  continue;
                // This case takes the single page a; b has no part in it.
                unsigned got = 0;
                bool const ok = map.alloc_page_for_owner(mr(start, start + Page_size - 1, o, r), &got);
                std::optional<unsigned> want = model.alloc_page(a, o, r);
                ASSERT_EQ(ok, bool(want));
                if (want)
                  {
                    ASSERT_EQ(got, *want);
                  }
                break;
              }
            default:
              {
                what = "alloc_aligned";
                if (o == Owner_free || o == Owner_self)
                  continue;
                // One, two or four pages, the powers of two that the rounding needs.
                unsigned const n = 1u << (rng() % 3);
                std::optional<q7_umword_t> want = model.alloc_aligned(n, o);
                ASSERT_EQ(map.alloc_aligned(n * Page_size, o), want ? *want : Mem_map::No_address);
              }
            }
          std::vector<Region> const want = model.runs();
          ASSERT_EQ(regions(map), want) << "seed " << seed << " step " << step << ": " << what
                                         << " pages " << a << ".." << b << " owner " << o
                                         << " rights " << r;
          // One node for each region: a node leaked by a merge or removal shows here even when the
          // regions agree.
          ASSERT_EQ(s.used_nodes(), want.size());
        }
    }
  // Running out of nodes would have been logged, so an empty text also shows that no refusal came
  // from a shortage.
  EXPECT_EQ(out.text, "");
}

}
