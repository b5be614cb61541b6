// The boot information the loader writes for the root task: the record,
// one 32-byte record per module with its place and command line, the
// command lines copied behind, and nothing at all when it does not fit.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boot_modules.h"

namespace {

// Feeds the module-information writer a small made-up image and header, then reads its output
// buffer back word by word. The header gives command lines as offsets into the image, while the
// output gives them as physical addresses, which the tests turn back into buffer positions by
// subtracting the base below. The fixture rebuilds image and header before each test, so a test
// may change either freely.
enum : uint32_t { Out_phys = 0x80700000 };

uint32_t word(std::vector<char> const &b, uint32_t off)
{
  uint32_t w;
  // Copied bytewise, since a char buffer may not be read through a uint32_t pointer; the value
  // comes out in host byte order.
  std::memcpy(&w, b.data() + off, 4);
  return w;
}

class Writer : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The filler holds no zero byte, so a string in the image ends only where put() wrote its
    // terminator.
    image.assign(0x100, 'x');
    put(0x10, "rom/kiv --debug=info");
    put(0x40, "rom/hello");
    put(0x60, "boot line");
    h = {};
    h.num_modules = 2;
    h.modules[0] = { 0x80600000, 0x1a000, 0, 3, 0x10 };
    h.modules[1] = { 0x80620000, 0x3000, 0x80, 0, 0x40 };
    h.boot_cmdline = 0x60;
  }
  // Copies the terminator too and does not grow the image, so off plus the text plus one byte must
  // fit in it.
  void put(uint32_t off, char const *s) { std::memcpy(image.data() + off, s, std::strlen(s) + 1); }
  std::string string_at(std::vector<char> const &out, uint32_t phys)
  {
    // phys must lie inside the buffer's range; a zero field would wrap in the subtraction.
    return std::string(out.data() + (phys - Out_phys));
  }

  std::vector<char> image;
  Boot_image::Header h;
};

TEST_F(Writer, the_record_the_modules_and_their_command_lines)
{
  uint32_t const need = Boot_modules::info_bytes(h, image.data(), uint32_t(image.size()));
  // Fixed record, two module records, then three strings with their terminators: 48 + 64 + 21 + 10
  // + 10 = 153 bytes.
  EXPECT_EQ(need, 48u + 2 * 32 + 21 + 10 + 10);
  std::vector<char> out(0x1000, char(0xaa));
  ASSERT_TRUE(Boot_modules::write_info(h, image.data(), uint32_t(image.size()), out.data(), Out_phys,
                                       uint32_t(out.size())));
  EXPECT_EQ(string_at(out, word(out, 8)), "boot line");
  EXPECT_EQ(word(out, 16), Out_phys + 48);
  EXPECT_EQ(word(out, 24), 2u);
  // Words 12, 20 and 28 follow the values read above, so each pair also reads as one little-endian
  // 64-bit number. Words 32 and 40 are zero because this header names no VBE blocks.
  for (uint32_t off : { 0u, 12u, 20u, 28u, 32u, 36u, 40u, 44u })
    EXPECT_EQ(word(out, off), 0u) << off;
  struct Want
  {
    uint32_t kind, start, end;
    char const *cmdline;
  } const want[] = { { 3, 0x80600000, 0x8061a000, "rom/kiv --debug=info" },
                     { 0, 0x80620000, 0x80623000, "rom/hello" } };
  for (unsigned i = 0; i < 2; ++i)
    {
      uint32_t const r = 48 + 32 * i;
      EXPECT_EQ(word(out, r), want[i].kind);
      EXPECT_EQ(word(out, r + 8), want[i].start);
      EXPECT_EQ(word(out, r + 16), want[i].end);
      EXPECT_EQ(string_at(out, word(out, r + 24)), want[i].cmdline);
      for (uint32_t hi : { 4u, 12u, 20u, 28u })
        EXPECT_EQ(word(out, r + hi), 0u);
    }
  EXPECT_EQ(out[need], char(0xaa));   // nothing behind what it needs
}

TEST_F(Writer, a_command_line_without_its_end_in_the_image_is_none)
{
  h.modules[1].cmdline = 0xf8;     // 'x' up to the image's end
  h.boot_cmdline = 0;
  std::vector<char> out(0x1000);
  ASSERT_TRUE(Boot_modules::write_info(h, image.data(), uint32_t(image.size()), out.data(), Out_phys,
                                       uint32_t(out.size())));
  EXPECT_EQ(word(out, 8), 0u);
  EXPECT_EQ(word(out, 48 + 32 + 24), 0u);
}

TEST_F(Writer, too_little_room_writes_nothing)
{
  uint32_t const need = Boot_modules::info_bytes(h, image.data(), uint32_t(image.size()));
  std::vector<char> out(0x1000, char(0xaa));
  // One byte short, 152 instead of 153: the refusal must come before the first byte is stored.
  EXPECT_FALSE(Boot_modules::write_info(h, image.data(), uint32_t(image.size()), out.data(), Out_phys,
                                        need - 1));
  EXPECT_EQ(out[0], char(0xaa));
}

}

namespace {

TEST_F(Writer, the_vbe_blocks_go_behind_the_module_records)
{
  image.resize(0x500, 'x');
  // One block counts up and the other down, so swapped blocks would fail the comparison.
  for (unsigned i = 0; i < 512; ++i)
    image[0x100 + i] = char(i);
  for (unsigned i = 0; i < 256; ++i)
    image[0x300 + i] = char(255 - i);
  h.vbe_controller = 0x100;
  h.vbe_mode = 0x300;
  uint32_t const need = Boot_modules::info_bytes(h, image.data(), uint32_t(image.size()));
  EXPECT_EQ(need, 48u + 2 * 32 + 512 + 256 + 21 + 10 + 10);
  std::vector<char> out(0x1000, char(0xaa));
  ASSERT_TRUE(Boot_modules::write_info(h, image.data(), uint32_t(image.size()), out.data(), Out_phys,
                                       uint32_t(out.size())));
  EXPECT_EQ(word(out, 32), Out_phys + 48 + 2 * 32);
  EXPECT_EQ(word(out, 40), Out_phys + 48 + 2 * 32 + 512);
  EXPECT_EQ(std::memcmp(out.data() + (word(out, 32) - Out_phys), image.data() + 0x100, 512), 0);
  EXPECT_EQ(std::memcmp(out.data() + (word(out, 40) - Out_phys), image.data() + 0x300, 256), 0);
  EXPECT_EQ(string_at(out, word(out, 8)), "boot line");
  EXPECT_EQ(out[need], char(0xaa));

  // A block that runs past the image is none.
  h.vbe_mode = 0x480;
  ASSERT_TRUE(Boot_modules::write_info(h, image.data(), uint32_t(image.size()), out.data(), Out_phys,
                                       uint32_t(out.size())));
  // The buffer still holds the mode block's address from the first write, so a zero here was
  // really stored. The block would end at 0x480 + 0x100 = 0x580, past 0x500.
  EXPECT_EQ(word(out, 40), 0u);
  EXPECT_NE(word(out, 32), 0u);
}

}
