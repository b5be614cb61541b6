/*
 * Follows kernel memory from the descriptors in the KIP to single blocks handed out at run time.
 * The first tests turn descriptor sets into free ranges and compute the heap size; the boot tests
 * then construct an allocator on a prepared KIP and check what it reserved, mapped and printed.
 * Later fixtures hold a booted allocator and exercise temporary allocation, the block allocator
 * and its reaper path. Translation regions and recorded heap blocks are global, so they must be
 * reset before each new boot, which the fixtures do through Booted.
 */
#include "kern/kmem_alloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kern/kmem.h"
#include "kern/mem_region_map.h"
#include "kernel_shim.h"
#include "kmem_test_heap.h"

namespace {

using Kmem_test::Ram_base;

enum : Mword { MiB = 1u << 20, KiB = 1024 };

// The panic text of f, or "" when it does not panic.
template<typename F>
std::string panic_text(F f)
{
  // Another kind of exception passes through and fails the calling test, so an empty result means
  // that f returned or panicked with no text.
  try
    {
      f();
    }
  catch (Kernel_panic const &p)
    {
      return p.what();
    }
  return "";
}

// ---- free ranges from descriptor sets ----

struct Desc { Address start, end; Mem_desc::Type type; bool virt; };
using Ranges = std::vector<std::pair<Address, Address>>;

// One descriptor set and what create_free_map must make of it. Range ends are inclusive, as in the
// descriptors.
struct Free_map_case
{
  char const *name;
  std::vector<Desc> descs;
  Ranges ranges;
  // The size of the physical conventional RAM before alignment and removal, so it can exceed the
  // sum of the ranges: a 3 MiB bank counts in full although just 2 MiB of it are usable.
  Mword total;
};

TEST(Kmem_create_free_map, DescriptorSetsToRanges)
{
  // RAM is shrunk to whole 2-MiB blocks and reservations are grown to them. A bank from 0x80100000
  // therefore starts at 0x80200000, and a reserved page at 0x80401000 takes out 0x80400000 to
  // 0x805fffff. In the row with many types, the four holes come from Dedicated, Shared, Bootloader
  // and Arch; Kernel_tmp, the types 5 and 13 and the virtual entry leave no hole.
  Free_map_case const cases[] = {
    {"one RAM bank", {{0x80000000, 0x87ffffff, Mem_desc::Conventional, false}},
     {{0x80000000, 0x87ffffff}}, 128 * MiB},
    {"3 MiB at a 1-MiB boundary keeps the aligned 2 MiB",
     {{0x80100000, 0x803fffff, Mem_desc::Conventional, false}}, {{0x80200000, 0x803fffff}}, 3 * MiB},
    {"reserved 4 KiB removes its whole 2-MiB block",
     {{0x80000000, 0x80ffffff, Mem_desc::Conventional, false},
      {0x80401000, 0x80401fff, Mem_desc::Reserved, false}},
     {{0x80000000, 0x803fffff}, {0x80600000, 0x80ffffff}}, 16 * MiB},
    {"the boot loader's layout: image reserved",
     {{0x80000000, 0x9fffffff, Mem_desc::Conventional, false},
      {0x80000000, 0x801fffff, Mem_desc::Reserved, false}},
     {{0x80200000, 0x9fffffff}}, 512 * MiB},
    {"touching banks merge",
     {{0x80000000, 0x801fffff, Mem_desc::Conventional, false},
      {0x80200000, 0x803fffff, Mem_desc::Conventional, false}},
     {{0x80000000, 0x803fffff}}, 4 * MiB},
    {"every removing type removes, the others are skipped",
     {{0x80000000, 0x81ffffff, Mem_desc::Conventional, false},
      {0x80000000, 0x80000fff, Mem_desc::Dedicated, false},
      {0x80400000, 0x80400fff, Mem_desc::Shared, false},
      {0x80800000, 0x80800fff, Mem_desc::Bootloader, false},
      {0x80c00000, 0x80c00fff, Mem_desc::Arch, false},
      {0x81000000, 0x81000fff, Mem_desc::Kernel_tmp, false},
      {0x81400000, 0x81400fff, Mem_desc::Type(5), false},
      {0x81800000, 0x81800fff, Mem_desc::Type(13), false},
      {0x81c00000, 0x81c00fff, Mem_desc::Reserved, true}},
     {{0x80200000, 0x803fffff}, {0x80600000, 0x807fffff}, {0x80a00000, 0x80bfffff},
      {0x80e00000, 0x81ffffff}},
     32 * MiB},
    {"virtual RAM and RAM smaller than a block add nothing",
     {{0x00000000, 0xffffffff, Mem_desc::Conventional, true},
      {0x80100000, 0x801fffff, Mem_desc::Conventional, false}},
     {}, 1 * MiB},
    {"RAM up to the end of the address space",
     {{0xc0000000, 0xffffffff, Mem_desc::Conventional, false}}, {{0xc0000000, 0xffffffff}}, 1024 * MiB},
  };

  for (auto const &c : cases)
    {
      Kip kip;
      // Descriptors must start out zeroed, because leftover stack contents would look like used
      // slots or stray memory.
      std::memset(&kip, 0, sizeof kip);
      for (auto const &d : c.descs)
        kip.add_mem_desc(Mem_desc(d.start, d.end, d.type, d.virt));
      Mem_region_map m;
      EXPECT_EQ(Kmem_alloc::create_free_map(&kip, &m, Kmem_alloc::Super_size), c.total) << c.name;
      Ranges got;
      for (unsigned i = 0; i < m.count(); ++i)
        got.emplace_back(m[i].start, m[i].end);
      EXPECT_EQ(got, c.ranges) << c.name;
    }
}

TEST(Kmem_create_free_map, EmptyOrInvertedDescriptorsAreCleared)
{
  Kip kip;
  std::memset(&kip, 0, sizeof kip);
  // The slots are filled directly so that the malformed words reach create_free_map exactly as
  // written. Only the first one is a usable bank, hence the total of 2 MiB and the single range.
  kip.mem_descs[0] = Mem_desc(0x80000000, 0x801fffff, Mem_desc::Conventional);
  kip.mem_descs[1].w0 = 0x80400000 | Mem_desc::Conventional;  // end below start
  kip.mem_descs[1].w1 = 0x803fffff;
  kip.mem_descs[2].w0 = 0x80600000;  // type 0 with an address
  kip.mem_descs[2].w1 = 0x807fffff;
  Mem_region_map m;
  EXPECT_EQ(Kmem_alloc::create_free_map(&kip, &m, Kmem_alloc::Super_size), 2 * MiB);
  EXPECT_EQ(kip.mem_descs[0].type(), Mem_desc::Conventional);
  EXPECT_EQ(kip.mem_descs[1].type(), Mem_desc::Undefined);
  EXPECT_EQ(kip.mem_descs[2].type(), Mem_desc::Undefined);
  EXPECT_EQ(m.count(), 1u);
}

// 64 descriptors can make at most 64 ranges; a map that arrives full shows
// what a 65th range does, made by a new bank or by a hole that splits.
TEST(Kmem_create_free_map, A65thRangePanics)
{
  for (bool by_split : {false, true})
    {
      Mem_region_map m;
      for (unsigned i = 0; i < Mem_region_map::Capacity; ++i)
        {
          // Ranges of 8 MiB at 16-MiB steps leave gaps, so none merge and the map ends up exactly
          // full. The last one starts at 0xbf000000, still within 32 bits.
          Address const at = 0x80000000 + i * 16 * MiB;
          ASSERT_TRUE(m.add(at, at + 8 * MiB - 1));
        }
      Kip kip;
      std::memset(&kip, 0, sizeof kip);
      // The reserved page lies in the middle of the first range, 0x80000000 to 0x807fffff, and
      // cuts it into two pieces. The bank in the other branch lies below the existing ranges and
      // touches none of them.
      if (by_split)
        kip.add_mem_desc(Mem_desc(0x80401000, 0x80401fff, Mem_desc::Reserved));
      else
        kip.add_mem_desc(Mem_desc(0x10000000, 0x101fffff, Mem_desc::Conventional));
      EXPECT_EQ(panic_text([&] { Kmem_alloc::create_free_map(&kip, &m, Kmem_alloc::Super_size); }),
                "Kmem_alloc::create_free_map(): memory map too small");
    }
}

// ---- sizing ----

TEST(Kmem_default_size, EightPercentUpToSixtyMiB)
{
  // The division by 100 comes before the multiplication by 8, which the expected values depend on:
  // 134217728 / 100 is 1342177, times 8 is 10737416. For the same reason 99 bytes give 0. At 750
  // MiB the result is exactly 60 MiB, and more RAM does not raise it.
  struct { Mword ram, size; } const cases[] = {
    {128 * MiB, 10737416}, {256 * MiB, 21474832}, {512 * MiB, 42949672},
    {749 * MiB, 62830672}, {750 * MiB, 62914560}, {1024 * MiB, 62914560},
    {0x40000, 20968}, {99, 0},
  };
  for (auto const &c : cases)
    EXPECT_EQ(kmem_default_size(c.ram), c.size) << c.ram;
}

// A kmem_kib of 0 selects the default size. The expected mib is rounded up to whole 2-MiB blocks.
struct Reserve_case { Unsigned64 ram; Mword kmem_kib; unsigned mib; };

// What the boot prints for the emulator's memory sizes and for the kernel
// options' size, and what it really takes from the top of RAM.
TEST(Kmem_alloc_boot, ReservedSizeTable)
{
  // For 128 MiB the default of 10737416 bytes needs a sixth block, which makes 12 MiB. An option
  // of 2049 KiB is one KiB over a block and takes two.
  Reserve_case const cases[] = {
    {128 * MiB, 0, 12}, {256 * MiB, 0, 22}, {512 * MiB, 0, 42}, {1024 * MiB, 0, 60},
    {128 * MiB, 16384, 16}, {512 * MiB, 16384, 16}, {256 * MiB, 1, 2}, {256 * MiB, 2048, 2},
    {256 * MiB, 2049, 4}, {1024 * MiB, 100 * 1024, 100},
    {2048 * MiB, 0, 60},  // RAM up to the last byte of the address space
  };
  Kmem_test::map_heap_window();
  for (auto const &c : cases)
    {
      // Without this, the regions and blocks of the previous row would still be there and the
      // block count below would be wrong.
      Kmem_test::reset();
      Kip kip;
      Kmem_test::fill_kip(&kip, c.ram);
      testing::internal::CaptureStdout();
      Kmem_alloc a(&kip, c.kmem_kib);
      std::string const out = testing::internal::GetCapturedStdout();
      EXPECT_EQ(out, "Reserved " + std::to_string(c.mib) + " MiB as kernel memory.\n")
        << c.ram << " " << c.kmem_kib;

      // The memory is the top of RAM, reserved for user level now.
      Mword const size = c.mib * MiB;
      // The sum is formed in 64 bits and narrowed afterwards; with 2048 MiB of RAM it gives
      // 0xffffffff.
      Address const top = Address(Ram_base + c.ram - 1);
      bool found = false;
      for (Mem_desc const &md : kip.mem_descs)
        {
          EXPECT_NE(md.type(), Mem_desc::Kernel_tmp);
          // The image's descriptor is Reserved too, so the end address is needed to pick out the
          // heap's one.
          if (md.type() == Mem_desc::Reserved && md.end() == top)
            {
              EXPECT_EQ(md.start(), top + 1 - size);
              found = true;
            }
        }
      EXPECT_TRUE(found);
      ASSERT_EQ(Kmem_test::mapped_blocks().size(), size / Kmem_alloc::Super_size);
      for (unsigned i = 0; i < size / Kmem_alloc::Super_size; ++i)
        EXPECT_EQ(Kmem_test::mapped_blocks()[i],
                  std::make_pair(Address(Kmem_alloc::Heap_start + i * Kmem_alloc::Super_size),
                                 Address(top + 1 - size + i * Kmem_alloc::Super_size)));
      // Everything but the bitmap goes to the buddy, and all of it is free.
      Mword const bitmap = ((size / KiB + 1 + 31) / 32) * 4;
      // The bitmap has one bit per KiB plus one, in 32-bit words, and is rounded up to a full KiB.
      // For 12 MiB that is 12289 bits, 385 words or 1540 bytes, so 2 KiB are withheld and 12286
      // KiB remain.
      EXPECT_EQ(a.total(), size - ((bitmap + KiB - 1) & ~(KiB - 1)));
      EXPECT_EQ(a.avail(), a.total());
      EXPECT_EQ(Kmem::virt_to_phys(Kmem_alloc::Heap_start), top + 1 - size);
    }
}

TEST(Kmem_alloc_boot, KernelMemoryAcrossTwoBanks)
{
  Kmem_test::map_heap_window();
  Kmem_test::reset();
  Kip kip;
  std::memset(&kip, 0, sizeof kip);
  kip.add_mem_desc(Mem_desc(0x80000000, 0x807fffff, Mem_desc::Conventional));  // 8 MiB
  kip.add_mem_desc(Mem_desc(0x90000000, 0x903fffff, Mem_desc::Conventional));  // 4 MiB
  testing::internal::CaptureStdout();
  // The request is larger than the upper bank, so its 4 MiB are used up and the other 4 MiB come
  // from 0x80400000 upward in the lower bank. The virtual addresses run on without a gap although
  // the physical ones do not.
  Kmem_alloc a(&kip, 8 * 1024);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Reserved 8 MiB as kernel memory.\n");
  // The upper bank first, then the top of the lower one.
  std::vector<std::pair<Address, Address>> const blocks = {
    {0xf0400000, 0x90000000}, {0xf0600000, 0x90200000},
    {0xf0800000, 0x80400000}, {0xf0a00000, 0x80600000},
  };
  EXPECT_EQ(Kmem_test::mapped_blocks(), blocks);
  EXPECT_EQ(Kmem::phys_to_virt(0x80400000), 0xf0800000u);
  EXPECT_EQ(a.total(), 8 * MiB - 2 * KiB);  // the bitmap takes 1028 bytes
}

TEST(Kmem_alloc_boot, BootPanics)
{
  Kmem_test::map_heap_window();
  // With 16 MiB of RAM the image leaves 14 MiB, so a request for 32 MiB lacks 18 MiB, or 18874368
  // bytes. The third row has enough RAM for its 200 MiB but fails when the heap memory is mapped.
  // In the last row 0x400000 KiB are 4 GiB, and the range shown is the whole RAM above the image.
  struct { Unsigned64 ram; Mword kmem_kib; char const *text; } const cases[] = {
    {128 * KiB, 0, "Kmem_alloc: No kernel memory available (131072)\n"},
    {16 * MiB, 32 * 1024, "Kmem_alloc: cannot allocate sufficient kernel memory (missing 18874368)"},
    {512 * MiB, 200 * 1024, "Kmem_alloc: cannot map heap memory [93800000; 9fffffff]"},
    // A size that overflows 32 bits is clamped, never wrapped to a small one.
    {512 * MiB, 0x400000, "Kmem_alloc: cannot map heap memory [80200000; 9fffffff]"},
  };
  for (auto const &c : cases)
    {
      Kmem_test::reset();
      Kip kip;
      Kmem_test::fill_kip(&kip, c.ram);
      testing::internal::CaptureStdout();
      EXPECT_EQ(panic_text([&] { Kmem_alloc a(&kip, c.kmem_kib); }), c.text);
      // Ends the capture begun for this row; gtest allows one stdout capturer at a time, so the
      // next row could not start its own.
      testing::internal::GetCapturedStdout();
    }
}

// ---- boot-time allocation of Kernel_tmp memory ----

struct Kmem_tmp_test : testing::Test
{
  Kmem_test::Booted booted;

  // A fresh Kernel_tmp descriptor in the booted KIP.
  Mem_desc *tmp_desc(Address start, Address end)
  { return booted.kip.add_mem_desc(Mem_desc(start, end, Mem_desc::Kernel_tmp)); }
};

// The second argument of alloc_tmp is the alignment as a power of two. After 10 + 10 bytes the
// next free address is 0x70000014, which an order of 12 moves up to 0x70001000. The last request
// starts at 0x70001010 and ends at the descriptor's end, so the descriptor turns Reserved and
// later requests find nothing.
TEST_F(Kmem_tmp_test, AlignsAndAdvancesThroughTheFixupSlot)
{
  Mem_desc *d = tmp_desc(0x70000000, 0x70003fff);
  EXPECT_EQ(booted->alloc_tmp(10, 0), 0x70000000u);
  EXPECT_EQ(booted->alloc_tmp(10, 0), 0x7000000au);  // below 1 KiB: only the slot knows
  EXPECT_EQ(booted->alloc_tmp(16, 12), 0x70001000u);  // the gap is not reused
  EXPECT_EQ(booted->alloc_tmp(0x2ff0, 0), 0x70001010u);  // exactly the rest
  EXPECT_EQ(d->type(), Mem_desc::Reserved);
  EXPECT_EQ(panic_text([&] { booted->alloc_tmp(1, 0); }),
            "Unable to allocate 1 bytes of physical memory");
}

TEST_F(Kmem_tmp_test, SkipsDescriptorsThatCannotHoldTheAlignedBlock)
{
  tmp_desc(0x70000400, 0x70001bff);  // 6 KiB, but not 4 KiB at a 4-KiB boundary with 4 KiB
  Mem_desc *second = tmp_desc(0x71000000, 0x71001fff);
  // In the first descriptor the aligned block would run from 0x70001000 to 0x70001fff, past the
  // end at 0x70001bff. Half of the second descriptor stays free, so that one keeps its type.
  EXPECT_EQ(booted->alloc_tmp(0x1000, 12), 0x71000000u);
  EXPECT_EQ(second->type(), Mem_desc::Kernel_tmp);
  // Needs 6 KiB without alignment: too much for the 4 KiB left in the second descriptor, exactly
  // the size of the skipped first one.
  EXPECT_EQ(booted->alloc_tmp(0x1800, 0), 0x70000400u);
}

// The boot's own descriptor keeps slot 0 after the bitmap came from it, so a
// third descriptor in use finds no slot.
TEST_F(Kmem_tmp_test, ThirdDescriptorInUseFindsNoFixupSlot)
{
  tmp_desc(0x70000000, 0x70000fff);
  tmp_desc(0x71000000, 0x71000fff);
  EXPECT_EQ(booted->alloc_tmp(0x800, 0), 0x70000000u);  // takes the last free slot
  EXPECT_EQ(booted->alloc_tmp(0x800, 0), 0x70000800u);  // uses it up, keeps its slot
  // The first descriptor is used up, so this request has to come from the second, which would need
  // a slot of its own.
  EXPECT_EQ(panic_text([&] { booted->alloc_tmp(0x100, 0); }),
            "Insufficient number of kernel memory fixup slots");
}

// ---- run-time allocation ----

struct Kmem_alloc_test : testing::Test
{
  Kmem_test::Booted booted{128 * MiB};
};

TEST_F(Kmem_alloc_test, SizesBelowEightAreRefused)
{
  for (Mword sz = 0; sz < 8; ++sz)
    {
      try
        {
          booted->alloc(sz);
          FAIL() << sz;
        }
      catch (Kernel_assertion const &a)
        {
          EXPECT_EQ(a.expr, "sz >= 8");
        }
    }
  void *b = booted->alloc(8);
  // The size check guards free as well as alloc. The refused call leaves the block allocated, so
  // it is freed properly afterwards.
  EXPECT_THROW(booted->free(7, b), Kernel_assertion);
  booted->free(8, b);
}

TEST_F(Kmem_alloc_test, BlocksAreAlignedToTheirOrderAndInTheHeap)
{
  // Sizes are rounded up to a power of two, with 1 KiB as the smallest block: 1025 takes 2048 and
  // 5000 takes 8192. The whole block is charged to avail, not the requested size.
  struct { Mword size, block; } const cases[] = {
    {8, 1024}, {1024, 1024}, {1025, 2048}, {4096, 4096}, {5000, 8192}, {MiB, MiB},
  };
  Mword const before = booted->avail();
  for (auto const &c : cases)
    {
      void *b = booted->alloc(c.size);
      ASSERT_NE(b, nullptr);
      Address const a = reinterpret_cast<Address>(b);
      EXPECT_EQ(a % c.block, 0u) << c.size;
      EXPECT_GE(a, Address(Kmem_alloc::Heap_start));
      EXPECT_EQ(booted->avail(), before - c.block);
      std::memset(b, 0x5a, c.size);
      booted->free(c.size, b);
      EXPECT_EQ(booted->avail(), before);
    }
  EXPECT_TRUE(Kmem_alloc::ready());
  EXPECT_EQ(Kmem_alloc::allocator(), &*booted.operator->());
}

// Out of memory: the reapers are asked once (desperately), the retry may use
// what they gave back, and only then the warning and null.
Kmem_alloc *reaper_alloc;
// State shared with the reaper callback, which receives nothing but the flags: the blocks it may
// give back, and a record of the flags from each call.
std::vector<void *> reaper_stock;
std::vector<Mword> reaper_flags;

// Returns the number of bytes freed, where 0 tells the allocator that nothing was gained. A block
// leaves the stock as it is freed, so it is not freed twice.
Mword give_back_one(Mword flags)
{
  reaper_flags.push_back(flags);
  if (reaper_stock.empty())
    return 0;
  reaper_alloc->free(4096, reaper_stock.back());
  reaper_stock.pop_back();
  return 4096;
}

TEST_F(Kmem_alloc_test, OutOfMemoryReapsRetriesAndWarns)
{
  // The registration outlives this test, so the reaper must be static, and the guard keeps a
  // repeated run from adding it a second time. The allocator pointer is new for each fixture and
  // has to be set on each run.
  static Kmem_reaper reaper = {nullptr, give_back_one};
  static bool added;
  if (!added)
    Kmem_alloc::add_reaper(&reaper);
  added = true;
  reaper_alloc = &*booted.operator->();
  reaper_flags.clear();

  // Exhaust the heap with 4-KiB blocks; keep two for the reaper.
  std::vector<void *> held;
  testing::internal::CaptureStdout();
  while (void *b = booted->alloc(4096))
    held.push_back(b);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\n\033[31mKERNEL\033[m: Warning: Out of memory requesting 0x1000 bytes!\n");
  // The stock is still empty here, so the reaper is called once for the failing request and frees
  // nothing.
  EXPECT_EQ(reaper_flags, std::vector<Mword>{1});
  EXPECT_LT(booted->avail(), 4096u);

  // The block changes hands: it goes to the reaper and out of held, otherwise the final loop would
  // free it again. The next allocation fails at first, gets this block back through the reaper and
  // succeeds without a warning.
  reaper_stock = {held.back()};
  held.pop_back();
  testing::internal::CaptureStdout();
  void *b = booted->alloc(4096);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(b, nullptr);
  held.push_back(b);

  testing::internal::CaptureStdout();
  EXPECT_EQ(booted->alloc(MiB + 1), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n\033[31mKERNEL\033[m: Warning: Out of memory requesting 0x100001 bytes!\n");

  for (void *h : held)
    booted->free(4096, h);
  EXPECT_EQ(booted->avail(), booted->total());
}

TEST_F(Kmem_alloc_test, DumpEndsWithTheUseOfKernelMemory)
{
  void *b = booted->alloc(MiB);
  testing::internal::CaptureStdout();
  booted->debug_dump();
  std::string const out = testing::internal::GetCapturedStdout();
  Mword const total = booted->total();
  Mword const used = MiB;
  char line[128];
  // Both KiB figures are rounded up, while the percentage is rounded down: 1024 of 12286 KiB is
  // 8.3 percent and prints as 8.
  std::snprintf(line, sizeof line, "Used %llu%%, %luKiB out of %luKiB of Kmem\n",
                (unsigned long long)used * 100 / total, (unsigned long)((used + 1023) >> 10),
                (unsigned long)((total + 1023) >> 10));
  EXPECT_EQ(out.substr(0, 22), "Buddy_alloc [1024,11]\n");
  ASSERT_GE(out.size(), strlen(line));
  EXPECT_EQ(out.substr(out.size() - strlen(line)), line);
  EXPECT_NE(out.find("sum of available memory: "), std::string::npos);
  // Pins the numbers themselves, so that an error in the formula above cannot hide behind the same
  // error in the allocator.
  EXPECT_EQ(std::string(line), "Used 8%, 1024KiB out of 12286KiB of Kmem\n");
  booted->free(MiB, b);
}

}
