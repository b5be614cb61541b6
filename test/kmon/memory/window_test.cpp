// The debugger's physical window: the attributes chosen from the KIP's
// descriptors, and the one entry rewritten only when the block changes.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "kern/kip.h"
#include "kmon/kmon_window.h"

namespace {

// The low half of mem_info holds the descriptor count, 4, and the high half their offset.
// Descriptors 0 and 1 overlap on purpose, so that a lookup stopping at the wrong type would be
// noticed.
std::unique_ptr<Kip> kip_with_ram()
{
  auto kip = std::make_unique<Kip>();
  std::memset(kip.get(), 0, sizeof(Kip));
  kip->mem_info = 4 | (Kip::Mem_desc_offset << 16);
  kip->mem_descs[0] = Mem_desc(0x80000000, 0x9fffffff, Mem_desc::Conventional);
  kip->mem_descs[1] = Mem_desc(0x80000000, 0x80ffffff, Mem_desc::Reserved);
  kip->mem_descs[2] = Mem_desc(0x00000000, 0x3fffffff, Mem_desc::Conventional, true);   // virtual
  kip->mem_descs[3] = Mem_desc(0xc0000000, 0xc00fffff, Mem_desc::Dedicated);
  return kip;
}

TEST(Window, NormalMemoryIsAConventionalPhysicalDescriptor)
{
  auto kip = kip_with_ram();
  struct Case
  {
    Address phys;
    bool normal;
  } const cases[] = {
    { 0x80000000, true },   // overlapped by a reserved one: still conventional
    { 0x9ffffffc, true },
    { 0xa0000000, false },
    { 0x7ffffffc, false },
    { 0x00001000, false },  // only a virtual descriptor covers it
    { 0xc0000000, false },
  };
  for (Case const &c : cases)
    EXPECT_EQ(Kmon_window::is_normal(kip.get(), c.phys), c.normal) << std::hex << c.phys;
  EXPECT_FALSE(Kmon_window::is_normal(nullptr, 0x80000000));
}

TEST(Window, BlockEntriesAreNormalOrDeviceAndNeverExecutable)
{
  // The address is cut down to its 2-MiB block, 0x80234567 to 0x80200000. The two kinds differ
  // only in the attribute index, 0xf49 against 0xf41, and both have bit 54, execute-never, set.
  EXPECT_EQ(Kmon_window::block_entry(0x80234567, true), 0x0040000080200f49ull);
  EXPECT_EQ(Kmon_window::block_entry(0x02020000, false), 0x0040000002000f41ull);
}

TEST(Window, TheEntryIsRewrittenOnlyForAnotherBlock)
{
  auto kip = kip_with_ram();
  Unsigned64 entry = 0;
  Kmon_window w;
  w.attach(&entry);
  bool rewritten;
  // The window lies at 0xea200000, and the offset within the block is added to it: 0x80201234 has
  // offset 0x1234. The entry starts as 0, which is invalid, so the first call has to write it.
  EXPECT_EQ(w.place(kip.get(), 0x80201234, &rewritten), Address(0xea201234));
  EXPECT_TRUE(rewritten) << "an invalid entry";
  EXPECT_EQ(entry, Kmon_window::block_entry(0x80200000, true));
  // 0x803ffffc is the last word of the block already mapped, so only the returned address changes.
  EXPECT_EQ(w.place(kip.get(), 0x803ffffc, &rewritten), Address(0xea3ffffc));
  EXPECT_FALSE(rewritten) << "the same 2-MiB block";
  EXPECT_EQ(w.place(kip.get(), 0x00001000, &rewritten), Address(0xea201000));
  EXPECT_TRUE(rewritten);
  EXPECT_EQ(entry, Kmon_window::block_entry(0, false)) << "outside RAM: device attributes";
}

}
