// The boot loader's reading of the memory map handed over in r2: ATAGS as
// QEMU passes them to a raw image, a flattened device tree as U-Boot does.
// A wrong map is a silently broken boot, a lying one must not be read
// beyond its end.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boot_info.h"

namespace {

using Words = std::vector<uint32_t>;

Words atags(std::vector<std::pair<uint32_t, uint32_t>> const &mem_start_size)
{
  Words w = { 5, 0x54410001, 0, 4096, 0 };     // ATAG_CORE
  for (auto [start, size] : mem_start_size)
    w.insert(w.end(), { 4, 0x54410002, size, start });
  w.insert(w.end(), { 0, 0 });                  // ATAG_NONE
  return w;
}

// A minimal device-tree writer: enough for root cells and memory nodes.
class Fdt_builder
{
public:
  void begin(std::string const &name)
  {
    word(1);
    for (char c : name)
      _struct.push_back(uint8_t(c));
    _struct.push_back(0);
    pad();
  }
  void end() { word(2); }
  void prop(std::string const &name, Words const &cells)
  {
    word(3);
    word(uint32_t(4 * cells.size()));
    word(string_offset(name));
    for (uint32_t c : cells)
      word(c);
  }
  std::vector<uint8_t> finish()
  {
    word(9);
    std::vector<uint8_t> blob(40, 0);
    uint32_t struct_off = 40, strings_off = struct_off + uint32_t(_struct.size());
    blob.insert(blob.end(), _struct.begin(), _struct.end());
    blob.insert(blob.end(), _strings.begin(), _strings.end());
    auto put = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i)
        blob[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    put(0, 0xd00dfeed);
    put(4, uint32_t(blob.size()));
    put(8, struct_off);
    put(12, strings_off);
    put(32, uint32_t(_strings.size()));
    put(36, uint32_t(_struct.size()));
    return blob;
  }

private:
  void word(uint32_t v)
  {
    for (int i = 0; i < 4; ++i)
      _struct.push_back(uint8_t(v >> (24 - 8 * i)));
  }
  void pad()
  {
    while (_struct.size() % 4)
      _struct.push_back(0);
  }
  uint32_t string_offset(std::string const &s)
  {
    uint32_t off = uint32_t(_strings.size());
    _strings.insert(_strings.end(), s.begin(), s.end());
    _strings.push_back(0);
    return off;
  }
  std::vector<uint8_t> _struct, _strings;
};

std::vector<uint8_t> board_fdt(Words const &reg, uint32_t addr_cells = 1, uint32_t size_cells = 1)
{
  Fdt_builder b;
  b.begin("");
  b.prop("#address-cells", { addr_cells });
  b.prop("#size-cells", { size_cells });
  b.begin("chosen");
  b.prop("reg", { 1, 2 });     // not a memory node: must be ignored
  b.end();
  b.begin("memory@80000000");
  b.prop("device_type", { 0x6d656d6f });
  b.prop("reg", reg);
  b.end();
  b.end();
  return b.finish();
}

}

TEST(Boot_info, Identifies_the_hand_over)
{
  Words a = atags({ { 0x80000000, 0x20000000 } });
  auto f = board_fdt({ 0x80000000, 0x08000000 });
  Words junk = { 0x12345678, 0, 0 };
  EXPECT_EQ(Boot_info::identify(a.data()), Boot_info::Kind::Atags);
  EXPECT_EQ(Boot_info::identify(f.data()), Boot_info::Kind::Fdt);
  EXPECT_EQ(Boot_info::identify(junk.data()), Boot_info::Kind::None);
  EXPECT_EQ(Boot_info::identify(nullptr), Boot_info::Kind::None);
}

TEST(Boot_info, Atags_give_every_ram_bank)
{
  struct { std::vector<std::pair<uint32_t, uint32_t>> mem; } const cases[] = {
    { { { 0x80000000, 128u << 20 } } },
    { { { 0x80000000, 1u << 30 } } },
    { { { 0x80000000, 256u << 20 }, { 0x90000000, 256u << 20 } } },
  };
  for (auto const &c : cases)
    {
      Words w = atags(c.mem);
      Boot_info::Memory_map map;
      ASSERT_TRUE(Boot_info::parse_atags(w.data(), 4 * w.size(), &map));
      ASSERT_EQ(map.num_banks, c.mem.size());
      for (unsigned i = 0; i < map.num_banks; ++i)
        {
          EXPECT_EQ(map.banks[i].start, c.mem[i].first);
          EXPECT_EQ(map.banks[i].size, c.mem[i].second);
        }
    }
}

TEST(Boot_info, Bad_atags_are_refused)
{
  Words no_mem = atags({});
  Words overlong = atags({ { 0x80000000, 1u << 27 } });
  overlong[5] = 0x1000;   // the mem tag claims to run far past the list
  Words zero_size_tag = atags({ { 0x80000000, 1u << 27 } });
  zero_size_tag[0] = 0;
  // Word counts whose byte count wraps a 32-bit size: four times 0x40000000
  // is 0, on which the reader stood still for ever; four times 0x40000002 is
  // 8, which let it read a memory tag's last two words beyond the list.
  Words wraps_to_zero = atags({ { 0x80000000, 1u << 27 } });
  wraps_to_zero[0] = 0x40000000;
  Words wraps_short = { 5, 0x54410001, 0, 4096, 0, 0x40000002, 0x54410002 };
  Boot_info::Memory_map map;
  EXPECT_FALSE(Boot_info::parse_atags(no_mem.data(), 4 * no_mem.size(), &map));
  EXPECT_FALSE(Boot_info::parse_atags(overlong.data(), 4 * overlong.size(), &map));
  EXPECT_FALSE(Boot_info::parse_atags(zero_size_tag.data(), 4 * zero_size_tag.size(), &map));
  EXPECT_FALSE(Boot_info::parse_atags(wraps_to_zero.data(), 4 * wraps_to_zero.size(), &map));
  EXPECT_FALSE(Boot_info::parse_atags(wraps_short.data(), 4 * wraps_short.size(), &map));
}

TEST(Boot_info, Device_tree_memory_with_one_and_two_cells)
{
  struct { Words reg; uint32_t ac, sc; uint64_t start, size; unsigned banks; } const cases[] = {
    { { 0x80000000, 0x20000000 }, 1, 1, 0x80000000, 0x20000000, 1 },
    { { 0, 0x80000000, 0, 0x40000000 }, 2, 2, 0x80000000, 0x40000000, 1 },
    { { 0x80000000, 0x10000000, 0xa0000000, 0x10000000 }, 1, 1, 0x80000000, 0x10000000, 2 },
  };
  for (auto const &c : cases)
    {
      auto blob = board_fdt(c.reg, c.ac, c.sc);
      Boot_info::Memory_map map;
      ASSERT_TRUE(Boot_info::parse_fdt(blob.data(), blob.size(), &map));
      ASSERT_EQ(map.num_banks, c.banks);
      EXPECT_EQ(map.banks[0].start, c.start);
      EXPECT_EQ(map.banks[0].size, c.size);
    }
}

TEST(Boot_info, Lying_device_trees_are_refused)
{
  auto good = board_fdt({ 0x80000000, 0x20000000 });
  Boot_info::Memory_map map;

  auto truncated = good;
  EXPECT_FALSE(Boot_info::parse_fdt(truncated.data(), truncated.size() - 8, &map))
    << "total size beyond the buffer";

  auto bad_reg = board_fdt({ 0x80000000, 0x20000000, 0x1 });
  EXPECT_FALSE(Boot_info::parse_fdt(bad_reg.data(), bad_reg.size(), &map)) << "reg not a multiple of an entry";

  auto bad_token = good;
  bad_token[40 + 3] = 7;   // the first token is no known token
  EXPECT_FALSE(Boot_info::parse_fdt(bad_token.data(), bad_token.size(), &map));
}
