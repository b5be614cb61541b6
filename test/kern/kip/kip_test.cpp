// The kernel info page and the options block: their layout is an interface
// to the boot loader and to user programs, so it is checked on the target's
// own sizes and alignment; and the descriptor table's free-slot handling.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>

#include "kernel_shim.h"
#include "kern/kip.h"
#include "kern/koptions.h"

// The expected values are byte offsets from the start of the page, so a field that moves or
// changes size shows up here before a loader or user program misreads it. The descriptor table
// runs from 0x210 to 0x410, which is 512 bytes or 64 entries of 8 bytes.
TEST(Kip_layout, Fields_at_their_offsets)
{
  struct { size_t actual, expected; } const fields[] = {
    { offsetof(Kip, version), 0x004 },
    { offsetof(Kip, offset_version_strings), 0x008 },
    { offsetof(Kip, scheduler_granularity), 0x010 },
    { offsetof(Kip, varda0_sp), 0x020 },
    { offsetof(Kip, varda1_ip), 0x034 },
    { offsetof(Kip, root_sp), 0x040 },
    { offsetof(Kip, root_ip), 0x044 },
    { offsetof(Kip, mem_info), 0x054 },
    { offsetof(Kip, freq_bus), 0x0b4 },
    { offsetof(Kip, acpi_rsdp_addr), 0x0e4 },
    { offsetof(Kip, kip_sys_calls), 0x100 },
    { offsetof(Kip, mem_descs), 0x210 },
    { offsetof(Kip, tail), 0x410 },
    { sizeof(Kip), 0x1000 },
    { sizeof(Mem_desc), 8 },
  };
  for (auto const &f : fields)
    EXPECT_EQ(f.actual, f.expected);
}

// A field inside the nested uart block is located by adding its offset there to the offset of uart
// itself, so the table holds positions from the start of Options throughout.
TEST(Koptions_layout, Fields_at_their_offsets)
{
  using Koptions::Options;
  struct { size_t actual, expected; } const fields[] = {
    { offsetof(Options, flags), 0x08 },
    { offsetof(Options, kmemsize), 0x0c },
    { offsetof(Options, uart) + offsetof(Koptions::Uart, baud), 0x1c },
    { offsetof(Options, uart) + offsetof(Koptions::Uart, irqno), 0x20 },
    { offsetof(Options, uart) + offsetof(Koptions::Uart, reg_shift), 0x22 },
    { offsetof(Options, uart) + offsetof(Koptions::Uart, access_type), 0x23 },
    { offsetof(Options, uart) + offsetof(Koptions::Uart, base_address), 0x24 },
    { offsetof(Options, jdb_cmd), 0x34 },
    { offsetof(Options, tbuf_entries), 0xb4 },
    { offsetof(Options, out_buf), 0xb8 },
    { sizeof(Options), 192 },
  };
  for (auto const &f : fields)
    EXPECT_EQ(f.actual, f.expected);
}

TEST(Mem_desc, Decodes_start_end_type_and_the_virtual_bit)
{
  // The first word carries the start from bit 10 up, the virtual flag in bit 9 and the type in the
  // low four bits; 0x8000040e is thus start 0x80000400, type 14. The end is inclusive and its low
  // ten bits read as ones, so a second word of 0x80000000 gives 0x800003ff.
  struct { Unsigned32 w0, w1; Address start, end; Mem_desc::Type type; bool virt; } const cases[] = {
    { 0x80000001, 0x9fffffff, 0x80000000, 0x9fffffff, Mem_desc::Conventional, false },
    { 0x00000201, 0xffffffff, 0x00000000, 0xffffffff, Mem_desc::Conventional, true },
    // Bits 4..8 are not the kernel's: they neither move the start nor the type.
    { 0x800001f2, 0x80000000, 0x80000000, 0x800003ff, Mem_desc::Reserved, false },
    { 0x8000040e, 0x8000ffff, 0x80000400, 0x8000ffff, Mem_desc::Bootloader, false },
  };
  for (auto const &c : cases)
    {
      Mem_desc d;
      d.w0 = c.w0;
      d.w1 = c.w1;
      EXPECT_EQ(d.start(), c.start);
      EXPECT_EQ(d.end(), c.end);
      EXPECT_EQ(d.type(), c.type);
      EXPECT_EQ(d.is_virtual(), c.virt);
    }
  EXPECT_STREQ(Mem_desc::type_name(Mem_desc::Kernel_tmp), "(undef)");
  EXPECT_STREQ(Mem_desc::type_name(Mem_desc::Arch), "Arch");
}

// A zeroed descriptor counts as a free slot, so clearing the page before each test gives an empty
// table whose first add lands in slot 0.
class Kip_descs : public ::testing::Test
{
protected:
  void SetUp() override { std::memset(kip.get(), 0, sizeof(Kip)); }
  std::unique_ptr<Kip> kip = std::make_unique<Kip>();
};

TEST_F(Kip_descs, Fills_slots_in_order_and_reuses_a_freed_one)
{
  Mem_desc *a = kip->add_mem_desc(Mem_desc(0x80000000, 0x9fffffff, Mem_desc::Conventional));
  Mem_desc *b = kip->add_mem_desc(Mem_desc(0x80000000, 0x801fffff, Mem_desc::Reserved));
  EXPECT_EQ(a, &kip->mem_descs[0]);
  EXPECT_EQ(b, &kip->mem_descs[1]);

  // Setting the type to Undefined is what frees a slot. The next add searches from the front, so
  // it takes slot 0 again and leaves slot 1 untouched.
  a->type(Mem_desc::Undefined);
  Mem_desc *c = kip->add_mem_desc(Mem_desc(0x90000000, 0x9fffffff, Mem_desc::Kernel_tmp));
  EXPECT_EQ(c, a);
  EXPECT_EQ(c->type(), Mem_desc::Kernel_tmp);
  EXPECT_EQ(b->type(), Mem_desc::Reserved);
}

TEST_F(Kip_descs, A_full_table_stops_the_boot)
{
  // Descriptor i covers page i, for example 0x3000 to 0x3fff for i = 3. The first one starts at
  // address 0 and still occupies its slot, because the type decides and not the address.
  for (unsigned i = 0; i < Kip::Num_mem_descs; ++i)
    kip->add_mem_desc(Mem_desc(i << 12, (i << 12) | 0xfff, Mem_desc::Reserved));
  EXPECT_THROW(
    {
      try
        {
          kip->add_mem_desc(Mem_desc(0, 0xfff, Mem_desc::Reserved));
        }
      catch (Kernel_panic const &p)
        {
          EXPECT_STREQ(p.what(), "Too few memory descriptors in KIP");
          // The text is checked in the inner handler; without the rethrow EXPECT_THROW would see
          // no exception and fail.
          throw;
        }
    },
    Kernel_panic);
}

// The initialised page as a user program reads it: little-endian words at
// their offsets, whatever types the kernel wrote them through.
TEST(Kip_init, The_page_reads_back_as_user_programs_see_it)
{
  Kip::init();
  ASSERT_NE(Kip::k(), nullptr);
  auto const *page = reinterpret_cast<Unsigned8 const *>(Kip::k());
  // Bytes are widened to unsigned before the shift, since a top byte such as 0x87 in the version
  // would not fit a signed int once moved up by 24.
  auto word = [page](size_t offset) {
    return Unsigned32(page[offset]) | Unsigned32(page[offset + 1]) << 8
           | Unsigned32(page[offset + 2]) << 16 | Unsigned32(page[offset + 3]) << 24;
  };
  // Packed values are written as the reader finds them: 0x41 times 16 is 0x410, and 0x02100040
  // holds the table offset 0x210 in its upper half and the count 0x40 in its lower half.
  struct { size_t offset; Unsigned32 value; char const *what; } const words[] = {
    { 0x000, 0x4be63751, "magic" },
    { 0x004, 0x87034444, "version" },
    { 0x008, 0x41, "version strings at 0x410, in 16-byte units" },
    { 0x010, 1000, "scheduler granularity in microseconds" },
    { 0x054, 0x02100040, "64 memory descriptors at 0x210" },
    { 0x100, 1, "KIP system calls" },
    { 0x210, 0x00000201, "first descriptor: conventional, virtual, from 0" },
    { 0x214, 0xffffffff, "first descriptor: to the top" },
    { 0x218, 0, "no second descriptor" },
  };
  for (auto const &w : words)
    EXPECT_EQ(word(w.offset), w.value) << std::hex << w.offset << ": " << w.what;
}
