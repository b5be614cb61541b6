#pragma once
// A three-level database (1 GB, 2 MB, 4 KB) over fake spaces, with frame
// locks on, and the map, grant and flush steps as the memory map would take
// them: look the source up, then insert, grant or flush at what was found.

#include <gtest/gtest.h>

#include <optional>

#include "../../kern/fakes/fake_cpu_lock.h"
#include "../switch_lock/fake_switch_lock_sched.h"
#include "fake_mapdb_env.h"
#include "kern/mapdb.h"
#include "kern/treemap.h"
#include "mapdb_audit.h"

enum : Mword
{
  Pages_1g = 1u << 18,
  Pages_2m = 1u << 9,
  Pages_4k = 1,
  Ram_pfn = 0x80000,  // frame number of the first RAM page (2 GB)
};

class Mapdb_fixture : public ::testing::Test
{
protected:
  Fake_mapdb_env env;
  Context me;
  Fake_switch_lock_env locks { &me };
  Mem_space root { true }, a, b, c, d;
  Mword orders[3] = { 18, 9, 0 };
  std::optional<Mapdb> db;

  void SetUp() override
  {
    Mapdb_env::install(&env);
    db.emplace(&root, orders, 3);
  }

  Treemap *top() { return db->treemap(); }

  // The virtual position of what lookup found: the root's is the frame's first page.
  static Mword position(Mapdb::Frame const &f, Mword va)
  {
    if (*f.m)
      return va;
    Mword const index = f.frame - f.treemap->frame(0);
    return f.treemap->page_offset() + (index << f.treemap->page_shift());
  }

  // Maps size pages at pfn from from's mapping at from_va to to at to_va.
  Mapping *map(Mem_space *from, Mword from_va, Mword pfn, Mem_space *to, Mword to_va, Mword size)
  {
    Mapdb::Frame sf;
    if (!Mapdb::lookup(top(), pfn, from, from_va, &sf))
      return nullptr;
    Mem_space *const pspace = *sf.m ? from : sf.treemap->owner();
    Mapping *const n = Mapdb::insert(sf.treemap, sf.frame, sf.m, pspace, position(sf, from_va),
                                     to, to_va, pfn, size);
    sf.clear();
    return n;
  }

  // Grants the mapping of from at from_va (frame pfn) to to at to_va.
  bool grant(Mem_space *from, Mword from_va, Mword pfn, Mem_space *to, Mword to_va)
  {
    Mapdb::Frame sf;
    if (!Mapdb::lookup(top(), pfn, from, from_va, &sf))
      return false;
    bool const ok = Mapdb::grant(sf.treemap, sf.frame, sf.m, to, to_va);
    sf.clear();
    return ok;
  }

  // Flushes below the mapping of s at va (frame pfn), [begin, end) pages from its start.
  void flush(Mem_space *s, Mword va, Mword pfn, bool me_too, Mword begin, Mword end)
  {
    Mapdb::Frame f;
    ASSERT_TRUE(Mapdb::lookup(top(), pfn, s, va, &f));
    Mapdb::flush(f.treemap, f.frame, f.m, me_too, begin, end);
    f.clear();
  }

  bool found(Mem_space *s, Mword pfn, Mword va)
  {
    Mapdb::Frame f;
    bool const ok = Mapdb::lookup(top(), pfn, s, va, &f);
    f.clear();
    return ok;
  }

  // The joint lookup's result; the frames are released again.
  int relation(Mem_space *src, Mword src_pfn, Mword src_va, Mem_space *dst, Mword dst_pfn,
               Mword dst_va)
  {
    Mapdb::Frame sf, df;
    int const r = Mapdb::find_src_and_dst(top(), src, src_pfn, src_va, dst, dst_pfn, dst_va,
                                          &sf, &df);
    if (r >= 0)
      {
        EXPECT_TRUE(sf.frame || r == 2) << "source not named";
        EXPECT_TRUE(df.frame) << "destination not named";
        if (sf.frame)
          {
            EXPECT_EQ(sf.frame->lock.owner(), &me) << "source frame not locked";
          }
        if (df.frame)
          {
            EXPECT_EQ(df.frame->lock.owner(), &me) << "destination frame not locked";
          }
      }
    else
      EXPECT_TRUE(!sf.frame && !df.frame) << "a failed joint lookup left a frame named";
    bool const same = sf.same_lock(df);
    df.clear();
    if (!same)
      sf.clear();
    return r;
  }

  Mapdb_audit audit()
  {
    Mapdb_audit au;
    au.walk(top());
    au.expect_charges({ &root, &a, &b, &c, &d });
    return au;
  }

  // The charge of a treemap of count frames (record and rounded frame array).
  static Mword treemap_charge(Mword count) { return Treemap::charge_bytes(count); }
};
