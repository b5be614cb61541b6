// Memory mappings against the region-map core: sizes, placement, the
// anonymous pool, file mappings, resizing, and the counts every region
// holds of its dataspace.

#include "vfs_fixture.h"

#include <set>

#include "q7/re/vfs/posix.h"

namespace {

using namespace Vfs_test;

constexpr unsigned long Rw = Prot_read | Prot_write;
constexpr unsigned long Anon = Map_private | Map_anonymous;
constexpr unsigned long MiB = 1ul << 20;

// Calls mmap2, munmap, mremap and mprotect of the Vfs and checks the outcome in the region map
// itself: regions are mapped memory, areas are reservations. The name space "rom" holds one file,
// hello.txt, of exactly three pages. After each test the reference counts of the dataspaces are
// compared with the regions left, so a test has to enter in held whatever else still owns one.
class Memory : public Vfs_fixture
{
protected:
  void SetUp() override
  {
    Vfs_fixture::SetUp();
    std::string text(3 * 4096, 0);
    // 23 does not divide 4096, so the pages begin with different letters, 'A', 'C' and 'E', and a
    // mapping at the wrong page is noticed.
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = char('A' + i % 23);
    name_space_at(0x20, { { "hello.txt", file(text) } });
    initial_cap("rom", 0x20);
    make_vfs();
    hello = text;
  }
  void TearDown() override
  {
    expect_counts();
    Vfs_fixture::TearDown();
  }

  long open_hello()
  {
    long const fd = Vorq::Vfs::Posix::openat(At_fdcwd, "rom/hello.txt", 0, 0);
    // The open descriptor owns a count that no region accounts for.
    held.insert(fs->get_file(int(fd))->data_space().cap());
    return fd;
  }
  // The address (positive, also above 2 GiB), or the error.
  long long mmap(q7_umword_t a, q7_umword_t len, unsigned long prot, unsigned long flags,
                 int fd = -1, q7_umword_t page = 0)
  {
    q7_umword_t out = 0;
    // The address comes back through out and counts only when the result is 0.
    int const r = fs->mmap2(a, len, prot, flags, fd, page, &out);
    return r ? r : static_cast<long long>(out);
  }
  Map::Record const *region(q7_umword_t a) { return map->find_region(a, a); }
  Map::Record const *area(q7_umword_t a) { return map->find_area(a, a); }
  std::string name(q7_umword_t a)
  {
    // The name need not end in a zero within name_len, so the length is bounded by both.
    return std::string(region(a)->name, strnlen(region(a)->name, region(a)->name_len));
  }

  // Each region holds one count of its dataspace; the pool and the open
  // files hold one more.
  void expect_counts()
  {
    // Starting from held also checks dataspaces whose last region is gone; those must be down to a
    // count of 1.
    std::set<q7_umword_t> caps = held;
    map->regions().find_first([&](Map::Record const *r) {
      caps.insert(r->handler.client_cap());
      // False keeps the search going, which turns find_first into a walk over all regions.
      return false;
    });
    for (q7_umword_t c : caps)
      if (slot_of(c) >= First_free_slot) {
        // Two regions of the pool and the pool's own hold make 3; a dataspace not in held must
        // match its regions exactly.
        EXPECT_EQ(count_of(c), regions_of(c) + held.count(c)) << std::hex << c;
      }
  }
  // The pool is the dataspace of a small anonymous region.
  void note_pool(q7_umword_t a) { held.insert(region(a)->handler.client_cap()); }

  // Capabilities with one owner besides their regions. A forgotten entry fails the check in
  // TearDown.
  std::set<q7_umword_t> held;
  std::string hello;
};

TEST_F(Memory, lengths_become_whole_pages_around_the_address)
{
  long long const a = mmap(0, 1, Rw, Anon);
  ASSERT_GT(a, 0);
  EXPECT_EQ(region(a)->range.size(), 4096u);
  EXPECT_EQ(name(a), "[anon]");
  note_pool(a);
  // The address is 0x800 into its page, and 0x800 + 4097 is 0x1801, so two pages are needed.
  long long const b = mmap(arena_at(0x100800), 4097, Rw, Anon);
  ASSERT_GT(b, 0);
  EXPECT_EQ(region(b)->range.size(), 8192u);
  EXPECT_EQ(q7_umword_t(b) % 4096, 0u);
}

TEST_F(Memory, small_anonymous_mappings_share_the_pool_and_large_ones_get_their_own)
{
  long long const a = mmap(0, MiB, Rw, Anon), b = mmap(0, MiB, Rw, Anon);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(region(a)->handler.client_cap(), region(b)->handler.client_cap());
  EXPECT_EQ(region(a)->handler.offset(), 0u);
  // The second mapping starts in the pool where the first one ended.
  EXPECT_EQ(region(b)->handler.offset(), MiB);
  // A pool is 256 MiB.
  EXPECT_EQ(dataspaces[slot_of(region(a)->handler.client_cap())]->size, 0x10000000u);
  note_pool(a);
  // 32 MiB is already large enough for a dataspace of its own; the 31 MiB of the next test still
  // come from the pool.
  long long const big = mmap(0, 32 * MiB, Rw, Anon);
  ASSERT_GT(big, 0);
  q7_umword_t const own = region(big)->handler.client_cap();
  EXPECT_NE(own, region(a)->handler.client_cap());
  EXPECT_EQ(dataspaces[slot_of(own)]->size, 32 * MiB);
  EXPECT_EQ(dataspaces[slot_of(own)]->allocated, 32 * MiB);
  at(q7_umword_t(big))[32 * MiB - 1] = 1;
  EXPECT_EQ(fs->munmap(q7_umword_t(big), 32 * MiB), 0);
  EXPECT_FALSE(region(big));
  // No one but the region owned it, so unmapping gives it up at once. The pool stays, with a count
  // of 1.
  EXPECT_EQ(count_of(own), 0u);
  EXPECT_EQ(fs->munmap(q7_umword_t(a), MiB), 0);
  EXPECT_EQ(fs->munmap(q7_umword_t(b), MiB), 0);
}

// Pool offsets only grow: unmapped memory is cleared, not handed out again.
TEST_F(Memory, a_full_pool_is_replaced_and_goes_with_its_last_region)
{
  std::vector<q7_umword_t> pools;
  std::vector<uint64_t> offsets;
  long long kept = 0;
  // Eight times 31 MiB is 248 and fits into 256; the ninth would end at 279 and needs a new pool.
  // Only the first mapping is kept, to show that the old pool lives as long as it does.
  for (int i = 0; i < 9; ++i)
    {
      long long const a = mmap(0, 31 * MiB, Rw, Anon);
      ASSERT_GT(a, 0) << i;
      pools.push_back(region(a)->handler.client_cap());
      offsets.push_back(region(a)->handler.offset());
      if (i == 0)
        kept = a;
      else
        ASSERT_EQ(fs->munmap(q7_umword_t(a), 31 * MiB), 0);
    }
  EXPECT_EQ(offsets[7], 7 * 31 * MiB);
  EXPECT_EQ(pools[7], pools[0]);
  EXPECT_NE(pools[8], pools[0]);
  EXPECT_EQ(offsets[8], 0u);
  // The new pool is the current one and keeps its extra count, although its only region is already
  // unmapped.
  held.insert(pools[8]);
  // The kept region is now the sole owner of the old pool.
  EXPECT_EQ(count_of(pools[0]), 1u);
  ASSERT_EQ(fs->munmap(q7_umword_t(kept), 31 * MiB), 0);
  EXPECT_EQ(count_of(pools[0]), 0u);
}

TEST_F(Memory, protection_0_reserves_an_area_that_munmap_frees_by_its_rounded_length)
{
  long long const a = mmap(0, 1, 0, Anon);
  ASSERT_GT(a, 0);
  EXPECT_FALSE(region(a));
  ASSERT_TRUE(area(a));
  // The length of 1 is rounded up as it was for the reservation, so the whole page is freed.
  EXPECT_EQ(fs->munmap(q7_umword_t(a), 1), 0);
  EXPECT_FALSE(area(a));
}

// A fixed address holds for reservations too.
TEST_F(Memory, a_fixed_reservation_is_where_it_was_asked_or_refused)
{
  q7_umword_t const at_ = arena_at(0x200000);
  EXPECT_EQ(mmap(at_, 8192, 0, Anon | Map_fixed), static_cast<long long>(at_));
  EXPECT_TRUE(area(at_ + 4096));
  // A reservation does not replace another one, even with Map_fixed.
  EXPECT_LT(mmap(at_, 4096, 0, Anon | Map_fixed), 0);
}

// A fixed mapping inside an area the caller reserved goes into it and
// leaves the area for the rest.
TEST_F(Memory, a_fixed_mapping_inside_a_reserved_area_keeps_the_area)
{
  long long const reserved = mmap(0, 4 * 4096, 0, Anon);
  ASSERT_GT(reserved, 0);
  q7_umword_t const inside = q7_umword_t(reserved) + 4096;
  long long const m = mmap(inside, 4096, Rw, Anon | Map_fixed);
  ASSERT_EQ(m, static_cast<long long>(inside));
  note_pool(m);
  EXPECT_TRUE(area(q7_umword_t(reserved)));
  EXPECT_TRUE(region(inside));
  // A second one replaces the first.
  EXPECT_EQ(mmap(inside, 4096, Rw, Anon | Map_fixed), static_cast<long long>(inside));
  EXPECT_TRUE(area(q7_umword_t(reserved)));
}

TEST_F(Memory, a_fixed_mapping_replaces_what_was_mapped_there)
{
  long long const a = mmap(0, 3 * 4096, Rw, Anon);
  ASSERT_GT(a, 0);
  note_pool(a);
  // Takes the middle page of three. The old region is split around it, and the two ends still
  // refer to the pool, so TearDown expects a count for each piece.
  EXPECT_EQ(mmap(q7_umword_t(a) + 4096, 4096, Rw, Anon | Map_fixed), a + 4096);
  EXPECT_EQ(region(q7_umword_t(a))->range.size(), 4096u);
  EXPECT_EQ(region(q7_umword_t(a) + 4096)->range.size(), 4096u);
  EXPECT_EQ(region(q7_umword_t(a) + 8192)->range.size(), 4096u);
  // Making room for the new mapping must not leave a reservation behind.
  EXPECT_FALSE(area(q7_umword_t(a)));
}

TEST_F(Memory, bad_requests)
{
  // The wrapping rows work in 32 bits: 0x800 + 0xfffffc00 comes to 0x400, and 0xfffff000 + 0x2000
  // to 0x1000. Unchecked, both would pass as small requests.
  struct Case { char const *what; q7_umword_t a; q7_umword_t len; unsigned long prot, flags; int fd; q7_umword_t page; long long result; };
  Case const cases[] = {
    { "length 0", 0, 0, Rw, Anon, -1, 0, -Einval },
    { "length wraps with the page offset", 0x800, 0xfffffc00, Rw, Anon, -1, 0, -Einval },
    { "address and length wrap", 0xfffff000, 0x2000, Rw, Anon, -1, 0, -Einval },
    { "unaligned fixed", 0x10800, 4096, Rw, Anon | Map_fixed, -1, 0, -Einval },
    { "file not open", 0, 4096, Prot_read, Map_shared, 7, 0, -Ebadf },
    { "descriptor outside", 0, 4096, Prot_read, Map_shared, 50, 0, -Ebadf },
    { "a stream has no dataspace", 0, 4096, Prot_read, Map_shared, 1, 0, -Einval },
  };
  for (Case const &c : cases)
    EXPECT_EQ(mmap(c.a, c.len, c.prot, c.flags, c.fd, c.page), c.result) << c.what;
  EXPECT_EQ(fs->munmap(0x10800, 4096), -Einval);
  EXPECT_EQ(fs->munmap(arena_at(0), 0), -Einval);
  // None of the refused calls may have mapped something on the way.
  EXPECT_FALSE(map->regions().root());
}

TEST_F(Memory, unmapping_a_range_with_nothing_mapped_succeeds)
{
  EXPECT_EQ(fs->munmap(arena_at(0x300000), 4096), 0);
}

TEST_F(Memory, a_shared_file_mapping_shows_the_file_and_ends_within_it)
{
  long const fd = open_hello();
  long long const a = mmap(0, 5000, Prot_read, Map_shared, int(fd));
  ASSERT_GT(a, 0);
  EXPECT_EQ(std::string(at(q7_umword_t(a)), 5000), hello.substr(0, 5000));
  EXPECT_EQ(name(a), "rom/hello.txt");
  // The offset is given in pages: page 2 is byte 8192, the last page of the file.
  long long const b = mmap(0, 4096, Prot_read, Map_shared, int(fd), 2);
  ASSERT_GT(b, 0);
  EXPECT_EQ(at(q7_umword_t(b))[0], hello[8192]);
  // Pages 1 to 3 of a file that has only pages 0 to 2.
  EXPECT_EQ(mmap(0, 3 * 4096, Prot_read, Map_shared, int(fd), 1), -Einval);
  // 0x100000 pages are 4 GiB, which becomes offset 0 in 32 bits and would look like the start of
  // the file.
  EXPECT_EQ(mmap(0, 4096, Prot_read, Map_shared, int(fd), 0x100000), -Einval);
}

TEST_F(Memory, a_private_file_mapping_is_a_copy_named_after_the_file)
{
  long const fd = open_hello();
  long long const a = mmap(0, 4096, Rw, Map_private, int(fd), 1);
  ASSERT_GT(a, 0);
  // The private copy lives in the pool, not in the file's dataspace.
  note_pool(a);
  EXPECT_EQ(std::string(at(q7_umword_t(a)), 4096), hello.substr(4096, 4096));
  EXPECT_EQ(name(a), "rom/hello.txt");
  EXPECT_EQ(region(a)->name_offset, 4096u);
  at(q7_umword_t(a))[0] = '!';
  EXPECT_EQ(fs->munmap(q7_umword_t(a), 4096), 0);
  // The set is ordered, so this is the smaller of the two capabilities in held; it has to be the
  // file's, not the pool's.
  auto const file_ds = dataspaces[slot_of(*held.begin())];
  EXPECT_EQ(file_ds->bytes, hello);
}

TEST_F(Memory, a_private_copy_by_hand_is_named_mmap_private)
{
  long const fd = open_hello();
  // Makes the pool exist, so that its dataspace can be told to refuse copying before the mapping
  // under test.
  long long const probe = mmap(0, 4096, Rw, Anon);
  note_pool(probe);
  dataspaces[slot_of(region(probe)->handler.client_cap())]->copies = false;
  long long const a = mmap(0, 8192, Prot_read, Map_private, int(fd));
  ASSERT_GT(a, 0);
  EXPECT_EQ(name(a), "[mmap-private]");
  EXPECT_EQ(std::string(at(q7_umword_t(a)), 8192), hello.substr(0, 8192));
  unsigned regions = 0;
  map->regions().find_first([&](Map::Record const *) { ++regions; return false; });
  // The probe and the copy. Whatever was mapped to copy the bytes must be gone again.
  EXPECT_EQ(regions, 2u) << "a temporary mapping stayed";
}

// A dynamic loader's first mapping of a library: its whole load span,
// longer than the file.
TEST_F(Memory, a_private_mapping_placed_anywhere_may_reach_past_the_file_as_zeroes)
{
  long const fd = open_hello();
  long long const probe = mmap(0, 4096, Rw, Anon);
  note_pool(probe);
  // Both ways of copying must agree: from page 1 on the file fills two of the five pages, and the
  // other three read as zeroes.
  for (bool server_copies : { true, false }) {
    dataspaces[slot_of(region(probe)->handler.client_cap())]->copies = server_copies;
    long long const a = mmap(0, 5 * 4096, Prot_read, Map_private, int(fd), 1);
    ASSERT_GT(a, 0) << server_copies;
    EXPECT_EQ(std::string(at(q7_umword_t(a)), 8192), hello.substr(4096)) << server_copies;
    EXPECT_EQ(std::string(at(q7_umword_t(a) + 8192), 3 * 4096), std::string(3 * 4096, '\0'))
      << server_copies;
    EXPECT_EQ(fs->munmap(q7_umword_t(a), 5 * 4096), 0);
  }
}

TEST_F(Memory, every_other_mapping_past_the_file_is_refused)
{
  long const fd = open_hello();
  // Mapped memory for the fixed case to aim at: a refusal has to come before anything there is
  // unmapped.
  long long const room = mmap(0, 8 * 4096, Rw, Anon);
  note_pool(room);
  q7_umword_t const fixed_at = q7_umword_t(room) + 4096;
  struct Case { char const *what; q7_umword_t a; unsigned long flags; q7_umword_t page; };
  Case const cases[] = {
    { "shared", 0, Map_shared, 1 },
    { "private at a fixed place", fixed_at, Map_private | Map_fixed, 1 },
    { "private from the file's end on", 0, Map_private, 3 },
    { "private from beyond the file's end", 0, Map_private, 0x100000 },
  };
  // Three pages each time: from page 1 they end one page past the file, and page 3 is where the
  // file ends, so nothing of it would be mapped.
  for (Case const &c : cases)
    EXPECT_EQ(mmap(c.a, 3 * 4096, Prot_read, c.flags, int(fd), c.page), -Einval) << c.what;
  EXPECT_EQ(region(fixed_at)->range.size(), 8u * 4096) << "a refused fixed mapping unmapped";
}

TEST_F(Memory, growing_in_place_keeps_the_address)
{
  long long const a = mmap(0, 4096, Rw, Anon);
  note_pool(a);
  at(q7_umword_t(a))[0] = 'x';
  q7_umword_t out = 0;
  // Without Mremap_maymove the call may only extend the mapping where it is.
  ASSERT_EQ(fs->mremap(q7_umword_t(a), 4096, 3 * 4096, 0, &out), 0);
  EXPECT_EQ(out, q7_umword_t(a));
  EXPECT_TRUE(region(q7_umword_t(a) + 2 * 4096));
  // No reservation may be left from the growing.
  EXPECT_FALSE(map->areas().root());
}

TEST_F(Memory, growing_into_a_neighbour_moves_only_when_allowed)
{
  long long const a = mmap(0, 2 * 4096, Rw, Anon);
  // Put directly behind the first mapping, so that it cannot grow where it is.
  long long const b = mmap(q7_umword_t(a) + 2 * 4096, 4096, Rw, Anon | Map_fixed);
  ASSERT_EQ(b, a + 2 * 4096);
  note_pool(a);
  q7_umword_t out = 0;
  EXPECT_EQ(fs->mremap(q7_umword_t(a), 2 * 4096, 4 * 4096, 0, &out), -Enomem);
  // The refused call leaves the old mapping as it was.
  EXPECT_TRUE(region(q7_umword_t(a)));
  ASSERT_EQ(fs->mremap(q7_umword_t(a), 2 * 4096, 4 * 4096, Mremap_maymove, &out), 0);
  EXPECT_NE(out, q7_umword_t(a));
  EXPECT_FALSE(region(q7_umword_t(a)));
  ASSERT_TRUE(region(out));
  // Still offset 0 of the pool, where the first mapping was: the same memory has moved, nothing
  // was copied.
  EXPECT_EQ(region(out)->handler.offset(), 0u);
  EXPECT_TRUE(region(out + 3 * 4096));
  EXPECT_TRUE(region(q7_umword_t(b)));
  EXPECT_FALSE(map->areas().root());
}

TEST_F(Memory, shrinking_keeps_the_address_and_unmaps_the_tail)
{
  long long const a = mmap(0, 4 * 4096, Rw, Anon);
  note_pool(a);
  q7_umword_t out = 0;
  // 4097 bytes round up to two pages, so the last two of the four go.
  ASSERT_EQ(fs->mremap(q7_umword_t(a), 4 * 4096, 4096 + 1, 0, &out), 0);
  EXPECT_EQ(out, q7_umword_t(a));
  EXPECT_EQ(region(q7_umword_t(a))->range.size(), 2 * 4096u);
  EXPECT_EQ(fs->mremap(q7_umword_t(a), 2 * 4096, 2 * 4096, 0, &out), 0);
}

TEST_F(Memory, bad_remaps)
{
  q7_umword_t out = 0;
  EXPECT_EQ(fs->mremap(0x1000, 4096, 8192, Mremap_fixed, &out), -Einval);
  EXPECT_EQ(fs->mremap(0x1800, 4096, 8192, 0, &out), -Einval);
  EXPECT_EQ(fs->mremap(0x1000, 4096, 0, 0, &out), -Einval);
}

TEST_F(Memory, mprotect_cannot_grant_writing_to_a_mapping)
{
  long long const a = mmap(0, 4096, Prot_read, Anon);
  ASSERT_GT(a, 0);
  note_pool(a);
  q7_umword_t const at = q7_umword_t(a);
  // The region was made for reading only, and that is the limit: writing is refused, while the
  // same or fewer rights are accepted.
  EXPECT_EQ(fs->mprotect(at, 4096, Prot_read | Prot_write), -Eperm);
  EXPECT_EQ(fs->mprotect(at, 4096, Prot_read), 0);
  EXPECT_EQ(fs->mprotect(at, 4096, 0), 0);
}

// The C library reserves a thread's stack without access and then opens
// all but the guard for writing.
TEST_F(Memory, mprotect_for_writing_in_a_reserved_range_maps_fresh_memory_there)
{
  long long const reserved = mmap(0, 4 * 4096, 0, Anon);
  ASSERT_GT(reserved, 0);
  q7_umword_t const stack = q7_umword_t(reserved) + 4096;
  ASSERT_EQ(fs->mprotect(stack, 3 * 4096, Prot_read | Prot_write), 0);
  ASSERT_TRUE(region(stack));
  // The pool can be noted only now, because the reservation had no region to take it from.
  note_pool(stack);
  // The guard page has no memory behind it; it stays part of the reservation checked below.
  EXPECT_FALSE(region(q7_umword_t(reserved)));
  EXPECT_EQ(region(stack)->range.size(), 3u * 4096);
  EXPECT_TRUE(area(q7_umword_t(reserved)));
}

TEST_F(Memory, a_failed_allocation_takes_no_slot)
{
  mem_answer = -12;
  // Takes a slot and gives it back to learn which one comes next. If the failed mapping kept the
  // slot it took for its dataspace, the same request afterwards would give a different one.
  Q7::Cap const next = alloc->alloc();
  alloc->free(next, Q7::Cap(), 0);
  EXPECT_EQ(mmap(0, 4096, Rw, Anon), -Enomem);
  EXPECT_EQ(alloc->alloc(), next);
  alloc->free(next, Q7::Cap(), 0);
}

}
