// The framebuffer server: the screen and view words from VBE blocks, the
// window the video memory is mapped at and its room check, the set-up's
// texts and the graphics-output operations.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "boot_kip.h"
#include "dataspace.h"
#include "kiv_fixture.h"
#include "name_space.h"
#include "server_loop.h"
#include "vesa_fb.h"

namespace {

using Kiv::Addr;

// A controller block of units 64-KiB units and a mode block for base.
struct Blocks
{
  // Builds both blocks byte by byte, so that the parser under test reads real offsets. Everything
  // the caller does not choose stays fixed: 640 by 480 pixels and 2560 bytes a line, even for rows
  // with another bpp.
  Blocks(std::uint64_t base, unsigned units, unsigned bpp = 32)
  {
    ctl[18] = units & 0xff;
    ctl[19] = units >> 8;
    put16(16, 2560);
    put16(18, 640);
    put16(20, 480);
    mode[25] = static_cast<unsigned char>(bpp);
    // Pairs of size and position for red, green and blue. Read back as little-endian words they
    // become the 0x08081008 and 0x0008 the tests expect.
    unsigned char const colours[6] = { 8, 16, 8, 8, 8, 0 };
    std::memcpy(mode + 31, colours, sizeof(colours));
    // The base is split by hand, the low half first, so that one above 4 GiB keeps its upper bits:
    // 0x150000000 is stored as 0x50000000 and then 1.
    std::uint32_t const halves[2] = { std::uint32_t(base), std::uint32_t(base >> 32) };
    std::memcpy(mode + 40, halves, sizeof(halves));
  }
  // Stores the low byte first, so 2560 (0x0a00) goes in as 0x00, 0x0a.
  void put16(unsigned at, unsigned v)
  {
    mode[at] = v & 0xff;
    mode[at + 1] = v >> 8;
  }
  Kiv::Vbe_blocks blocks() const { return { ctl, mode }; }

  unsigned char ctl[512] = {};
  unsigned char mode[256] = {};
};

TEST(Vbe_info, screen_and_view_words)
{
  // The offset is what the base lies above a 2-MiB boundary, and the mapped size is offset plus
  // memory, rounded up to 2 MiB. For base 0x50100000 and 0x80 units that is 0x100000 + 0x800000 =
  // 0x900000, hence 0xa00000. The most units give 0xffff0000 + 0x100000, which rounds to
  // 0x100200000 and needs more than 32 bits. Bits per pixel round up to bytes, so 15 count as 2.
  struct Row
  {
    char const *what;
    std::uint64_t base;
    unsigned units, bpp;
    Addr offset;
    std::uint64_t mapped;
    q7_umword_t bytes_per_pixel;
  } const rows[] = {
    { "on a 2-MiB boundary", 0x50000000, 0x80, 32, 0, 0x800000, 4 },
    { "1 MiB above one", 0x50100000, 0x80, 32, 0x100000, 0xa00000, 4 },
    { "24 bits", 0x50000000, 0x10, 24, 0, 0x200000, 3 },
    { "15 bits", 0x50000000, 0x10, 15, 0, 0x200000, 2 },
    { "the most units", 0x50100000, 0xffff, 32, 0x100000, 0x100200000ull, 4 },
  };
  for (Row const &r : rows)
    {
      Blocks const b(r.base, r.units, r.bpp);
      Kiv::Vbe_fb const f(b.blocks());
      EXPECT_EQ(f.phys, r.base) << r.what;
      EXPECT_EQ(f.memory, std::uint64_t(r.units) << 16) << r.what;
      EXPECT_EQ(f.offset(), r.offset) << r.what;
      EXPECT_EQ(f.mapped_size(), r.mapped) << r.what;
      std::vector<q7_umword_t> const screen(f.screen, f.screen + 8);
      EXPECT_EQ(screen, (std::vector<q7_umword_t>{ 640, 480, 1, 0, 0, 0x08081008, 0x0008,
                                                   r.bytes_per_pixel }))
        << r.what;
      std::vector<q7_umword_t> const view(f.view, f.view + 12);
      EXPECT_EQ(view, (std::vector<q7_umword_t>{ 0, 0, 0, 0, 640, 480, r.offset, 2560, 0x08081008,
                                                 0x0008, r.bytes_per_pixel, 0 }))
        << r.what;
    }
  // The upper half of the base must survive parsing, because the set-up refuses such a base by it.
  EXPECT_EQ(Kiv::Vbe_fb(Blocks(0x150000000ull, 0x10).blocks()).phys >> 32, 1u);
}

TEST(Vbe_info, the_window_and_its_room)
{
  // The window starts at max_addr rounded up to 2 MiB, and 0 means there is none. From 0xfc000000,
  // 0x3c00000 bytes end at 0xffc00000 and fit, while 0x3e00000 bytes end at 0xffe00000 and are
  // refused. A size of 0x100200000 cut to 32 bits would be 0x200000 and seem to fit. Rounding
  // 0xffe00001 up gives 4 GiB, past the limit.
  struct Row
  {
    char const *what;
    Addr max_addr;
    std::uint64_t mapped;
    Addr window;
  } const rows[] = {
    { "on a boundary", 0x9d600000, 0x800000, 0x9d600000 },
    { "rounded up", 0x9d600001, 0x800000, 0x9d800000 },
    { "just room", 0xfc000000, 0x3c00000, 0xfc000000 },
    { "no room", 0xfc000000, 0x3e00000, 0 },
    { "4 GiB and more do not wrap", 0x9d600000, 0x100200000ull, 0 },
    { "a window past the end", 0xffe00001, 0x200000, 0 },
  };
  for (Row const &r : rows)
    EXPECT_EQ(Kiv::fb_window(r.max_addr, r.mapped, 0xffffffff), r.window) << r.what;
}

// The root pager answers every map with one item, unless told otherwise.
class Fb : public Kiv_fixture
{
protected:
  void SetUp() override
  {
    Kiv_fixture::SetUp();
    // Each call is recorded before the answer is chosen, so maps also holds the calls that were
    // answered with an error.
    k.objects[Pager_slot] = [this](Fake::Call const &c, q7_utcb *) {
      maps.push_back(c);
      if (pager_error)
        return Fake::Reply{ 0, 0, pager_error };
      return Fake::Reply{ q7_msgtag(0, 0, pager_items, 0) };
    };
    bk.put(Boot_kip::Phys + 32, Boot_kip::Phys + 0x100);
    bk.put(Boot_kip::Phys + 40, Boot_kip::Phys + 0x400);
  }
  void blocks(Blocks const &b)
  {
    // Twenty bytes just reach the unit count at 18 and 19, and 48 bytes just reach the upper half
    // of the base at 44 to 47. A field added to Blocks behind these would not arrive.
    std::memcpy(bk.mem + 0x100, b.ctl, 20);
    std::memcpy(bk.mem + 0x400, b.mode, 48);
  }
  // Runs the set-up; what it wrote on both streams.
  Kiv::Vesa_fb *setup(std::string *out, std::string *err)
  {
    // Here 0x9d600000 is the address the window search starts from and 0xffffffff its limit, as in
    // the window test above.
    Kiv::Fb_start const s = { &pool, &root, 0x9d600000, 0xffffffff, 0x4000 };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Kiv::Vesa_fb *fb = Kiv::setup_vesa_fb(s, bk.memory(), Boot_kip::Phys, u);
    std::fflush(stdout);
    std::fflush(stderr);
    *out = testing::internal::GetCapturedStdout();
    *err = testing::internal::GetCapturedStderr();
    return fb;
  }
  // Sends words, the operation number first, under label 0x4003 and returns the answer's label.
  // The answer's words stay in u->mr until the next request, so look at them before calling again.
  long op(Kiv::Vesa_fb *fb, std::initializer_list<q7_umword_t> words)
  {
    return q7_msgtag_label(Kiv::handle_request(request(0x4003, words), fb->label(), u));
  }

  Boot_kip bk;
  std::vector<Fake::Call> maps;
  q7_umword_t pager_error = 0;
  unsigned pager_items = 1;
  // Must stay in front of root, which takes its address when it is constructed.
  Kiv::Q_alloc mem{ nullptr, 0 };
  Kiv::Name_space root{ &pool, &mem };
};

TEST_F(Fb, the_framebuffer_is_offered_and_answers)
{
  // The base lies 1 MiB above a boundary, so the window takes 0xa00000 bytes, which is five maps
  // of 2 MiB.
  blocks(Blocks(0x50100000, 0x80));
  std::string out, err;
  Kiv::Vesa_fb *fb = setup(&out, &err);
  ASSERT_NE(fb, nullptr) << err;
  EXPECT_EQ(err, "");
  Kiv::Entry *e = root.find(Kiv::Text{ "vesa", 4 });
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->object(), fb);

  // The video memory's 2-MiB blocks, from 1 MiB below the base, into the
  // window above the page array.
  ASSERT_EQ(maps.size(), 5u);
  for (unsigned i = 0; i < maps.size(); ++i)
    {
      // In the words below, 21 << 6 carries the page size as a power of two, 2 MiB. The second
      // block, for example, is sent as 0x50200557 and received at 0x9d800557.
      EXPECT_EQ(maps[i].mr(0), 0xffffff80u);
      EXPECT_EQ(maps[i].mr(1), (0x50000000u + i * 0x200000) | 21 << 6 | 0x17);
      EXPECT_EQ(maps[i].utcb.br[2], (0x9d600000u + i * 0x200000) | 21 << 6 | 0x17);
    }

  EXPECT_EQ(op(fb, { 0 }), 0);
  EXPECT_EQ(std::vector<q7_umword_t>(u->mr, u->mr + 8),
            (std::vector<q7_umword_t>{ 640, 480, 1, 0, 0, 0x08081008, 8, 4 }));
  EXPECT_EQ(op(fb, { 6, 0 }), 0);
  EXPECT_EQ(u->mr[6], 0x100000u);
  EXPECT_EQ(u->mr[7], 2560u);
  EXPECT_EQ(op(fb, { 1, 0 }), 0);
  EXPECT_EQ(u->mr[0], q7_umword_t(Q7_ITEM_MAP));
  // The upper bits of the item name the capability and the low 12 bits are flags, so the mask
  // leaves a value that compares with the dataspace's own capability below.
  q7_umword_t const ds_cap = u->mr[1] & ~0xfffu;
  EXPECT_EQ(u->mr[1] & 0xfff, 0x35u);
  // The line reports the base and memory size from the blocks, 0x50100000 and 0x800000, not the
  // rounded 0xa00000 the dataspace spans.
  char line[128];
  std::snprintf(line, sizeof(line), "  VESAFB: [C:%lx][C:%lx] @50100000 (size=800000)\n",
                (unsigned long)fb->obj_cap().cap(), (unsigned long)ds_cap);
  EXPECT_EQ(out, line);
  auto *ds = dynamic_cast<Kiv::Dataspace *>(fb->next_object());
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(ds->obj_cap().cap(), ds_cap);
  EXPECT_EQ(ds->size(), 0xa00000u);
  EXPECT_EQ(ds->flags(), 0x16u);

  // Three refusals are told apart: -1001 for too few words, -34 for a buffer or view number other
  // than 0, -38 for an operation that is not offered. The word count is looked at before the
  // operation is turned down, so op 7 gives -1001 when short and -38 when complete. Likewise the
  // view number comes first: refreshing view 1 gives -34, view 0 gives -38.
  struct Row
  {
    char const *what;
    std::initializer_list<q7_umword_t> words;
    long label;
  } const rows[] = {
    { "buffer 1", { 1, 1 }, -34 },
    { "view 1", { 6, 1 }, -34 },
    { "refresh a view", { 9, 0, 0, 0, 640, 480 }, -38 },
    { "refresh view 1", { 9, 1, 0, 0, 640, 480 }, -34 },
    { "refresh", { 10, 0, 0, 640, 480 }, -38 },
    { "op 2", { 2, 0 }, -38 },
    { "op 3", { 3 }, -38 },
    { "op 7", { 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, -38 },
    { "op 11", { 11 }, -38 },
    { "no words", {}, -1001 },
    { "buffer without number", { 1 }, -1001 },
    { "view without number", { 6 }, -1001 },
    { "op 7 short", { 7, 0, 0 }, -1001 },
    { "op 8 short", { 8, 0, 0 }, -1001 },
    { "refresh short", { 10, 0, 0, 640 }, -1001 },
  };
  for (Row const &r : rows)
    EXPECT_EQ(op(fb, r.words), r.label) << r.what;
  EXPECT_EQ(q7_msgtag_label(Kiv::handle_request(request(-21, { 2, 0x4003 }), fb->label(), u)), 1);
  EXPECT_EQ(q7_msgtag_label(Kiv::handle_request(request(0x4000, { 0 }), fb->label(), u)), -39);
  // The set-up's two objects are left to the test to delete. The dataspace was reached through
  // fb's list link, so it had to be fetched before this line.
  delete fb;
  delete ds;
}

TEST_F(Fb, what_keeps_the_framebuffer_from_being_offered)
{
  // The rows fail at successive stages: the base, the window, then the answer to the first map. In
  // the second, 0xffff0000 bytes round up to exactly 4 GiB, which would be 0 if cut to 32 bits.
  struct Row
  {
    char const *what;
    std::uint64_t base;
    unsigned units;
    q7_umword_t pager_error;
    unsigned pager_items;
    char const *err;
  } const rows[] = {
    { "base above 4 GiB", 0x150000000ull, 0x80, 0, 1,
      "VESA video memory outside of mappable range\n" },
    { "the most units", 0x50000000, 0xffff, 0, 1, "Failed to get memory for VESA video memory\n" },
    { "no flexpage", 0x50000000, 0x80, 0, 0, "No fpage received\n" },
    { "an IPC error", 0x50000000, 0x80, 0x4, 1, "IPC error mapping video memory\n" },
  };
  for (Row const &r : rows)
    {
      blocks(Blocks(r.base, r.units));
      pager_error = r.pager_error;
      pager_items = r.pager_items;
      std::string out, err;
      EXPECT_EQ(setup(&out, &err), nullptr) << r.what;
      EXPECT_EQ(err, r.err) << r.what;
      EXPECT_EQ(out, "") << r.what;
      EXPECT_EQ(root.find(Kiv::Text{ "vesa", 4 }), nullptr) << r.what;
      // With root first in the pool again, the failed set-up has left no object behind that could
      // disturb the next row.
      EXPECT_EQ(pool.first(), &root) << r.what;
    }
  // No blocks: not a word.
  bk.put(Boot_kip::Phys + 40, 0);
  // The last row left an error set. Clearing it makes the absent block the only reason for the
  // null result.
  pager_error = 0;
  pager_items = 1;
  std::string out, err;
  EXPECT_EQ(setup(&out, &err), nullptr);
  EXPECT_EQ(out + err, "");
}

}
