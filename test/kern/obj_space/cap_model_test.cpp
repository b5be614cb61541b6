// A randomised run of capability map, grant, unmap, creation, control
// requests and reaping across four object spaces, checked after every step
// against a reference model that keeps the capabilities as plain slot
// records: every entry, every object's list and count, the objects put on
// the reap list, the table pages and what they cost.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "kern/kobject_reply.h"

#include "obj_space_fixture.h"

namespace {

using namespace Obj_space_test;
using Test_kobjects::log;
using Test_kobjects::Test_obj;

constexpr int Num_spaces = 4;
constexpr unsigned Steps = 2000;
// A fixed seed makes each run draw the same steps, so a failure's step number can be reached
// again.
constexpr unsigned Seed = 0x11a5eed;
constexpr Mword Poor_limit = 3 * Page;  // the last space: the first level and two table pages

// The slots the run names; maps reach a few beyond them.
Mword const universe[] = { 0, 1, 2, 0xfd, 0xfe, 0xff, 0x100, 0x101, 0x1ff, 0x200, 0x3fffe, 0x3ffff };

// One capability in the model: obj is an index into the test's objs, not a pointer.
struct Slot
{
  int obj;
  Unsigned8 rights;
  bool counted() const { return rights & Cap_counted; }
};

// The reference: what each slot holds, what each object counts, which
// objects lost their last capability since the last reap.
struct Model
{
  std::map<Mword, Slot> slots[Num_spaces];
  // Table pages by slot index >> 8, so one page covers 256 slots: 0xff is in page 0 and 0x100 in
  // page 1. Pages are never taken out, as unmapping gives no quota back.
  std::set<Mword> pages[Num_spaces];
  // Whether the space has its first level, which costs one page beside those in pages.
  bool dir[Num_spaces] = {};
  std::map<int, Signed32> count;
  // Only appended to, in the order the objects lost their last slot; reap_and_check expects the
  // same order in the log.
  std::vector<int> initiated;

  Mword used(int s) const { return (dir[s] + pages[s].size()) * Page; }

  bool names(int o) const
  {
    for (auto const &sp : slots)
      for (auto const &[i, slot] : sp)
        if (slot.obj == o)
          return true;
    return false;
  }

  // Called just after a slot may have gone. A second call for an object that is already empty
  // would enter it twice.
  void check_empty(int o)
  {
    if (!names(o))
      initiated.push_back(o);
  }

  // Takes the object out of every space, uncounted slots included. Callers follow it with
  // check_empty, which puts the object on the reap list.
  void remove_all(int o)
  {
    for (auto &sp : slots)
      for (auto it = sp.begin(); it != sp.end();)
        it = it->second.obj == o ? sp.erase(it) : std::next(it);
    count[o] = 0;
  }

  // Removes the slot; true when it was the object's last.
  void remove(int s, Mword i, bool delete_all)
  {
    // A copy, because the slot is erased below while its object number is still needed.
    Slot const e = slots[s].at(i);
    // The object goes everywhere in two cases: a deleting unmap meets Cap_delete in the slot, or
    // the last counted capability goes. With a count of 1 and two uncounted slots elsewhere,
    // removing the counted slot clears all three.
    if ((delete_all && (e.rights & Cap_delete)) || (e.counted() && count[e.obj] <= 1))
      remove_all(e.obj);
    else
      {
        if (e.counted())
          --count[e.obj];
        slots[s].erase(i);
      }
    check_empty(e.obj);
  }

  // Settles the count after a slot's rights were changed; was_counted is the state before. Losing
  // the last count removes the object everywhere, this slot included, so a caller's iterator to it
  // may be dead afterwards.
  void recount(int s, Mword i, bool was_counted)
  {
    Slot const e = slots[s].at(i);
    if (was_counted == e.counted())
      return;
    if (e.counted())
      ++count[e.obj];
    else if (count[e.obj] <= 1)
      remove_all(e.obj);
    else
      --count[e.obj];
    check_empty(e.obj);
  }

  // The pages a slot needs that are missing.
  Mword missing(int s, Mword i) const
  {
    if (i >= Obj_space::Map_max || pages[s].count(i >> 8))
      return 0;
    // A space without its first level pays for that and for the table page.
    return dir[s] ? 1 : 2;
  }

  bool can_pay(int s, Mword pages_needed, Mword limit) const
  {
    // The limit itself may be reached: the poor space can hold exactly 3 pages, and a third table
    // page, its fourth page in all, is refused.
    return used(s) + pages_needed * Page <= limit;
  }

  void add_page(int s, Mword i)
  {
    dir[s] = true;
    pages[s].insert(i >> 8);
  }

  bool create(int o, int s, Mword i, Mword limit)
  {
    // Both refusals come before any change, so a failed creation leaves pages, slots and counts as
    // they were.
    if (i >= Obj_space::Map_max || !can_pay(s, missing(s, i), limit))
      return false;
    add_page(s, i);
    auto it = slots[s].find(i);
    // Another object in the slot is displaced as by a deleting unmap: if that slot has Cap_delete,
    // its object vanishes from all spaces.
    if (it != slots[s].end() && it->second.obj != o)
      remove(s, i, true);
    // Looked up again, since remove may have erased the entry that it pointed to.
    it = slots[s].find(i);
    if (it == slots[s].end())
      {
        slots[s][i] = { o, Cap_all_rights };
        ++count[o];
      }
    else
      {
        bool const was = it->second.counted();
        it->second.rights = Cap_all_rights;
        recount(s, i, was);
      }
    return true;
  }

  // The capability right must be both in the slot and in the rights passed on; otherwise the slot
  // is skipped, not treated as an error.
  bool mappable(int s, Mword i, Unsigned8 rights) const
  {
    auto it = slots[s].find(i);
    return it != slots[s].end() && (it->second.rights & rights & Cap_right);
  }

  Mword map(int f, Mword s, Mword n, int t, Mword r, bool grant, Unsigned8 rights, Mword limit)
  {
    // The target pages first, all or none; within one space a map to higher
    // indices may fill the slots it reaches later.
    std::set<Mword> need;
    // An upward map inside one space reads slots it may have just filled. For 0x102 slots from 0
    // to 0x100, slot 0x100 is filled at k = 0 and read at k = 0x100, so the page of 0x200 has to
    // be paid for in advance even if 0x100 is empty now.
    for (Mword k = 0; k < n && ((s + k) | (r + k)) < Obj_space::Map_max; ++k)
      if ((mappable(f, s + k, rights) || (f == t && s < r && s + k >= r)) && missing(t, r + k))
        need.insert((r + k) >> 8);
    // The set counts each table page once; the first level is added only if some page is needed
    // and the space has none yet.
    if (!can_pay(t, need.size() + (need.empty() || dir[t] ? 0 : 1), limit))
      return Map_failed;

    bool mapped = false;
    for (; n > 0 && (s | r) < Obj_space::Map_max; ++s, ++r, --n)
      {
        if (!mappable(f, s, rights))
          continue;
        add_page(t, r);
        mapped = true;
        // Copied, as a grant erases the source before its rights and object are last used.
        Slot const se = slots[f].at(s);
        Unsigned8 const nr = se.rights & rights;
        // Mapping a slot onto itself counts as done but changes nothing, and a grant does not
        // remove it.
        if (f == t && s == r)
          continue;

        auto dt = slots[t].find(r);
        if (dt != slots[t].end() && dt->second.obj == se.obj)
          {
            // The same object is already there, so rights are merged. The target gains its count
            // before a granted source loses its own: a count of 1 rises to 2 and falls back to 1,
            // where the other order would delete the object.
            bool const was = dt->second.counted();
            dt->second.rights |= nr;
            recount(t, r, was);
            if (grant && names(se.obj))
              remove(f, s, false);
            continue;
          }

        if (dt != slots[t].end())
          remove(t, r, true);
        slots[t][r] = { se.obj, nr };
        if (!grant)
          {
            count[se.obj] += (nr & Cap_counted) ? 1 : 0;
            continue;
          }
        // Erased directly, not through remove: a granted count moves with the capability, so the
        // total falls only when the counted right is withheld. If that was the last count,
        // remove_all takes the new target slot as well.
        slots[f].erase(s);
        if (se.counted() && !(nr & Cap_counted))
          {
            if (count[se.obj] <= 1)
              remove_all(se.obj);
            else
              --count[se.obj];
          }
        check_empty(se.obj);
      }
    return mapped ? Map_done : Map_nothing;
  }

  void unmap(int sp, Mword s, Mword n, Unsigned8 rights, Mword c)
  {
    // Without Unmap_self the slots stay as they are. The last test refuses a range whose end wraps
    // round.
    if (!(c & Unmap_self) || s >= Obj_space::Map_max || n == 0 || s + n < s)
      return;
    Mword const end = std::min<Mword>(s + n, Obj_space::Map_max);
    // The indices are gathered first, because removing one slot can erase others of the same
    // object further on and break a running iteration.
    std::vector<Mword> hit;
    for (auto const &[i, slot] : slots[sp])
      if (i >= s && i < end)
        hit.push_back(i);
    for (Mword i : hit)
      {
        auto it = slots[sp].find(i);
        if (it == slots[sp].end())
          continue;  // went with an earlier one's object
        // Naming the capability right removes the slot; other bits are merely cleared. Clearing
        // the counted right can still delete the object, through recount.
        if (rights & Cap_right)
          remove(sp, i, c & Unmap_delete_all);
        else
          {
            bool const was = it->second.counted();
            it->second.rights &= Unsigned8(~rights);
            recount(sp, i, was);
          }
      }
  }
};

struct Cap_model_test : testing::Test, Fixture
{
  std::vector<std::unique_ptr<Space>> spaces;
  std::vector<Test_obj *> objs;
  Model m;
  // The one source of choices for the whole run: an added or dropped draw changes every step after
  // it.
  std::mt19937 rng { Seed };
  std::map<Mword, unsigned> results;  // of the maps, to show what the run covered
  size_t reaped = 0;  // objects of m.initiated already checked against the reap log

  Cap_model_test()
  {
    for (int i = 0; i < Num_spaces; ++i)
      spaces.push_back(std::make_unique<Space>(i == Num_spaces - 1 ? Poor_limit : Mword(Default_limit)));
  }

  // Has to agree with the limits the constructor gives the spaces, or the model refuses other maps
  // than the kernel does.
  Mword limit(int s) const { return s == Num_spaces - 1 ? Poor_limit : Mword(Default_limit); }
  Mword pick(std::initializer_list<Mword> l) { return l.begin()[rng() % l.size()]; }
  Mword any_index() { return universe[rng() % std::size(universe)]; }
  int any_space() { return int(rng() % Num_spaces); }
  Unsigned8 any_rights() { return Unsigned8(pick({ 0xff, 0x1f, 0x0f, 0xfb, 0xf7, 0xef, 0x07, 0x04, rng() & 0xff })); }

  // The ASSERTs return from this function alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop the test.
  void check(std::string const &step)
  {
    for (int s = 0; s < Num_spaces; ++s)
      {
        Obj_space &os = spaces[s]->obj;
        ASSERT_EQ(spaces[s]->quota.used(), m.used(s)) << step << " space " << s;
        // With the quota right, the model's pages are all there are.
        for (Mword p : m.pages[s])
          ASSERT_NE(os.entry(p << 8), nullptr) << step << " space " << s << " page " << p;
        // Walks all 256 slots of each page, not just the model's, so that a capability in a wrong
        // slot is noticed.
        for (Mword p : m.pages[s])
          for (Mword i = p << 8; i < (p + 1) << 8; ++i)
            {
              Obj_space::Entry const *const e = os.entry(i);
              auto const it = m.slots[s].find(i);
              ASSERT_EQ(e->present(), it != m.slots[s].end()) << step << " space " << s << " slot " << i;
              if (!e->present())
                continue;
              ASSERT_EQ(e->iface(), objs[it->second.obj]) << step << " space " << s << " slot " << i;
              ASSERT_EQ(e->rights(), it->second.rights) << step << " space " << s << " slot " << i;
            }
      }

    for (size_t o = 0; o < objs.size(); ++o)
      {
        std::set<Obj_space::Entry const *> want;
        for (int s = 0; s < Num_spaces; ++s)
          for (auto const &[i, slot] : m.slots[s])
            if (slot.obj == int(o))
              want.insert(spaces[s]->obj.entry(i));
        Entries const l = list_of(objs[o]);
        ASSERT_EQ(std::set<Obj_space::Entry const *>(l.begin(), l.end()), want) << step << " object " << o;
        // The set above hides duplicates; the length shows an entry that is linked twice.
        ASSERT_EQ(l.size(), want.size()) << step << " object " << o;
        ASSERT_EQ(objs[o]->cap_ref_count, m.count[int(o)]) << step << " object " << o;
      }
  }

  typedef std::vector<Obj_space::Entry const *> Entries;

  // Expects all destroys, a single rcu_wait, then all puts, each in the order the objects were
  // emptied. For o3 and o5: destroy o3, destroy o5, rcu_wait, put o3, put o5. With nothing to reap
  // the log stays empty, without a wait.
  void reap_and_check(std::string const &step)
  {
    log().clear();
    reap.process();
    std::vector<std::string> want;
    for (size_t i = reaped; i < m.initiated.size(); ++i)
      want.push_back("destroy " + objs[m.initiated[i]]->name);
    if (!want.empty())
      want.push_back("rcu_wait");
    for (size_t i = reaped; i < m.initiated.size(); ++i)
      want.push_back("put " + objs[m.initiated[i]]->name);
    reaped = m.initiated.size();
    ASSERT_EQ(log(), want) << step;
  }

  // The format is argument 3 because the implicit this counts as the first.
  std::string step_text(unsigned n, char const *fmt, ...) __attribute__((format(printf, 3, 4)))
  {
    char buf[160];
    int len = snprintf(buf, sizeof buf, "step %u: ", n);
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf + len, sizeof buf - len, fmt, args);
    va_end(args);
    return buf;
  }

  // Runs a kernel call with its warnings kept off the test's output.
  template<typename F>
  auto quiet(F f)
  {
    testing::internal::CaptureStdout();
    auto const r = f();
    testing::internal::GetCapturedStdout();
    return r;
  }

  // The object in slot i of space s, or -1.
  int slot_obj(int s, Mword i) const
  {
    auto const it = m.slots[s].find(i);
    return it == m.slots[s].end() ? -1 : it->second.obj;
  }

  // A slot naming o (any object for -1); *s and *i stay when there is none.
  void named_slot(int o, int *s, Mword *i)
  {
    std::vector<std::pair<int, Mword>> l;
    for (int sp = 0; sp < Num_spaces; ++sp)
      for (auto const &[idx, slot] : m.slots[sp])
        if (o < 0 || slot.obj == o)
          l.push_back({ sp, idx });
    if (l.empty())
      return;
    auto const &p = l[rng() % l.size()];
    *s = p.first;
    *i = p.second;
  }

  // An object that still has a capability, or -1.
  int any_named_object()
  {
    // An object is entered once per capability, so widely mapped ones are drawn more often.
    std::vector<int> named;
    for (int s = 0; s < Num_spaces; ++s)
      for (auto const &[i, slot] : m.slots[s])
        named.push_back(slot.obj);
    return named.empty() ? -1 : named[rng() % named.size()];
  }
};

TEST_F(Cap_model_test, MapGrantAndUnmapAgreeWithTheModelAfterEveryStep)
{
  printf("capability model: seed 0x%x, %u steps\n", unsigned(Seed), unsigned(Steps));
  RecordProperty("seed", int(Seed));

  for (unsigned n = 0; n < Steps; ++n)
    {
      // Out of 100 steps about 25 create, 45 map or grant, 15 unmap, 10 lower a count and 5 reap.
      unsigned const op = rng() % 100;
      std::string step;
      if (op < 25)
        {
          int const s = any_space();
          Mword const i = pick({ any_index(), any_index(), Obj_space::Map_max });
          int const o = int(objs.size());
          // The object stays in objs even if creation fails; check then expects an empty list and
          // a count of 0.
          objs.push_back(obj("o" + std::to_string(o)));
          step = step_text(n, "create o%d in %d at %#lx", o, s, (unsigned long)i);
          bool const ok = m.create(o, s, i, limit(s));
          ASSERT_EQ(quiet([&] { return map_obj_initially(objs[o], &spaces[s]->obj, i, &reap); }), ok) << step;
        }
      else if (op < 70)
        {
          int f = any_space(), t = any_space();
          Mword s = any_index(), r = any_index();
          // 0x102 and 0x202 slots exceed one and two table pages of 256, which exercises page
          // crossings and the poor space's quota.
          Mword const count = pick({ 1, 1, 2, 3, 0x102, 0x202 });
          // Often from a capability, now and then onto another of its object's.
          if (rng() % 2)
            named_slot(-1, &f, &s);
          // An empty source slot gives -1, which makes named_slot choose among the slots of all
          // objects.
          if (rng() % 3 == 0)
            named_slot(slot_obj(f, s), &t, &r);
          bool const grant = rng() % 4 == 0;
          Unsigned8 const rights = any_rights();
          step = step_text(n, "%s %d:%#lx+%#lx -> %d:%#lx rights %#x", grant ? "grant" : "map", f,
                           (unsigned long)s, (unsigned long)count, t, (unsigned long)r, rights);
          // The model moves first and predicts the result; the kernel call must then return the
          // same.
          Mword const want = m.map(f, s, count, t, r, grant, rights, limit(t));
          ++results[want];
          ASSERT_EQ(quiet([&] { return obj_map(&spaces[f]->obj, s, count, &spaces[t]->obj, r, &reap, grant, rights); }),
                    want) << step;
        }
      else if (op < 85)
        {
          int const sp = any_space();
          Mword const s = any_index(), count = pick({ 1, 2, 0x100, Obj_space::Map_max });
          Unsigned8 const rights = Unsigned8(pick({ 0x04, 0x0f, 0xff, 0x01, 0x10, 0xe0, 0x08, rng() & 0xff }));
          Mword const c = pick({ Unmap_self, Unmap_self | Unmap_delete_all, Unmap_delete_all, 0xc0000002 });
          step = step_text(n, "unmap %d:%#lx+%#lx rights %#x control %#lx", sp, (unsigned long)s,
                           (unsigned long)count, rights, (unsigned long)c);
          m.unmap(sp, s, count, rights, c);
          ASSERT_EQ(unmap_obj_range(&spaces[sp]->obj, s, count, rights, c, &reap), 0u) << step;
        }
      else if (op < 95)
        {
          int const o = any_named_object();
          if (o < 0)
            continue;
          // Runs from 0 to the count plus 1, to reach both sides of the limit: with a count of 3,
          // 0 to 2 are accepted, 3 and 4 refused.
          Mword const dec = rng() % (Mword(m.count[o]) + 2);
          step = step_text(n, "lower o%d's count %d by %lu", o, int(m.count[o]), (unsigned long)dec);
          Mword const mr[2] = { 0, dec };
          Mword out[1];
          // A positive count stays at one at least.
          bool const ok = !dec || dec < Mword(m.count[o]);
          // From here the count can be below the number of counted slots. With two such slots and
          // a count of 1, removing either one deletes the object.
          if (ok)
            m.count[o] -= Signed32(dec);
          ASSERT_EQ(Kobject::handle_control(objs[o], 2, mr, out),
                    ok ? Kobject_reply::tag(0, 1) : Kobject_reply::error(Kobject_reply::Invalid)) << step;
        }
      else
        {
          step = step_text(n, "reap");
          ASSERT_NO_FATAL_FAILURE(reap_and_check(step));
        }
      ASSERT_NO_FATAL_FAILURE(check(step));
    }

  printf("capability model: %u maps done, %u found nothing, %u beyond the quota; %zu objects reaped\n",
         results[Map_done], results[Map_nothing], results[Map_failed], m.initiated.size());

  // Teardown: every space unmaps everything, then every quota is back at zero.
  for (int s = 0; s < Num_spaces; ++s)
    {
      m.unmap(s, 0, Obj_space::Map_max, 0xff, 0xc0000002);
      unmap_obj_range(&spaces[s]->obj, 0, Obj_space::Map_max, 0xff, 0xc0000002, &reap);
    }
  // The slots are gone but the table pages are still charged, as the model expects.
  ASSERT_NO_FATAL_FAILURE(check("teardown"));
  ASSERT_NO_FATAL_FAILURE(reap_and_check("teardown"));
  for (size_t o = 0; o < objs.size(); ++o)
    EXPECT_TRUE(list_of(objs[o]).empty()) << o;
  std::vector<Test_quota *> quotas;
  for (auto &s : spaces)
    quotas.push_back(&s->quota);
  // Destroying the object space is what returns its pages; the quota beside it stays alive and can
  // be read afterwards.
  for (auto &s : spaces)
    s->obj.~Obj_space();
  for (Test_quota *q : quotas)
    EXPECT_EQ(q->used(), 0u);
  // Built again in place, so that the destructor of Space finds a live object and does not destroy
  // one twice.
  for (auto &s : spaces)
    new (&s->obj) Obj_space(&s->quota);
}

}
