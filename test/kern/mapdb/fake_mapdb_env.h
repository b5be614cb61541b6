/*
 * Gives the mapping database plain heap memory and records each live block, so tests can count
 * blocks and a bad free becomes a test failure. Nodes and treemap records pass through take() and
 * give(), while frame arrays also have their size remembered. Each kind of allocation consults its
 * own countdown first. Quotas belong to the spaces and are only looked up here.
 */
#pragma once
// The mapping database's surroundings for host tests: spaces with their own
// quotas, and node, treemap and frame-array memory that is counted and can be
// made to fail.

#include <cstdlib>
#include <map>
#include <set>

#include "kern/mapdb_env.h"
#include "kern/ram_quota.h"

class Test_quota final : public Ram_quota
{
public:
  explicit Test_quota(Mword limit) : Ram_quota(nullptr, limit) {}
  ~Test_quota() override {}
};

// A limit of 12 pays for exactly one mapping node, and 11 for none.
class Mem_space
{
public:
  explicit Mem_space(bool varda0 = false, Mword limit = 1u << 30)
  : quota(limit), varda0(varda0)
  {}

  Test_quota quota;
  bool varda0;
};

class Fake_mapdb_env final : public Mapdb_env
{
public:
  std::set<void *> mappings, treemaps;
  std::map<void *, Mword> frame_arrays;
  int fail_mapping_in = -1;   // allocations until a mapping node fails (-1: never)
  int fail_treemap_in = -1;
  int fail_frames_in = -1;

  // The 12 bytes here and 28 for a treemap must cover the real records, or the database would
  // write past the block.
  void *alloc_mapping() override { return take(mappings, fail_mapping_in, 12); }
  void free_mapping(void *p) override { give(mappings, p); }
  void *alloc_treemap() override { return take(treemaps, fail_treemap_in, 28); }
  void free_treemap(void *p) override { give(treemaps, p); }

  void *alloc_frames(Mword bytes) override
  {
    if (fails(fail_frames_in))
      return nullptr;
    EXPECT_EQ(bytes % 1024, 0u);
    void *p = std::malloc(bytes);
    frame_arrays[p] = bytes;
    return p;
  }

  void free_frames(void *p, Mword bytes) override
  {
    // An unknown pointer ends the function before free(); a wrong size is reported, but the array
    // is still released.
    auto it = frame_arrays.find(p);
    ASSERT_NE(it, frame_arrays.end()) << "frame array freed twice or never allocated";
    EXPECT_EQ(it->second, bytes) << "frame array freed with another size";
    frame_arrays.erase(it);
    std::free(p);
  }

  Ram_quota *quota(Mem_space *s) override { return &s->quota; }
  bool is_varda0(Mem_space *s) override { return s->varda0; }

  Mword frame_bytes() const
  {
    Mword sum = 0;
    for (auto const &[p, bytes] : frame_arrays)
      sum += bytes;
    return sum;
  }

  ~Fake_mapdb_env()
  {
    for (void *p : mappings)
      std::free(p);
    for (void *p : treemaps)
      std::free(p);
    for (auto const &[p, bytes] : frame_arrays)
      std::free(p);
  }

private:
  // Fails once: a countdown of 2 lets two allocations through, refuses the third and ends at -1,
  // so later ones succeed.
  static bool fails(int &countdown)
  {
    if (countdown < 0)
      return false;
    return countdown-- == 0;
  }

  void *take(std::set<void *> &live, int &countdown, size_t size)
  {
    if (fails(countdown))
      return nullptr;
    void *p = std::malloc(size);
    live.insert(p);
    return p;
  }

  void give(std::set<void *> &live, void *p)
  {
    // A failed check returns at once, so a block is not passed to free() twice.
    ASSERT_EQ(live.erase(p), 1u) << "freed twice or never allocated";
    std::free(p);
  }
};
