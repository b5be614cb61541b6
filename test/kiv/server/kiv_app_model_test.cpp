// The root task's app model under the ELF loader: file views only inside
// the file and only where its bytes lie in one piece, a copy that falls
// short refused, the stack's top page written through the root task's own
// view, and regions and areas the program's map refuses reported.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "app_fixture.h"
#include "dataspace_cont.h"
#include "dataspace_noncont.h"
#include "kiv_app_model.h"
#include "q7/runtime_error.h"
#include "region_map.h"

namespace {

using Kiv::Addr;

// Puts a static dataspace of 0x1800 patterned bytes beside the model of a program rom/hello that
// has two arguments, one of them quoted because it holds a space.
class App_model : public App_fixture
{
protected:
  void SetUp() override
  {
    App_fixture::SetUp();
    model.emplace(app, Kiv::Text{ "rom/hello", 9 }, Kiv::Text{ "a 'b c'", 7 });
    mem = Kiv::page_alloc().alloc(0x2000, 0x1000);
    // Each byte holds the low eight bits of its offset, so a copied byte tells where in the file
    // it came from.
    for (unsigned i = 0; i < 0x1800; ++i)
      reinterpret_cast<unsigned char *>(mem)[i] = static_cast<unsigned char>(i);
    // The size ends in the middle of the second page, so a check rounded up to whole pages would
    // let reads past 0x1800 through.
    file = new (&objects) Kiv::Dataspace_static(&pool, mem, 0x1800, Kiv::Dataspace::Read, 12, 0, ~0u);
  }
  void TearDown() override
  {
    // The model was built on app, so it must go before app, and app before alloc.
    model.reset();
    delete file;
    delete app;
    delete alloc;
  }

  std::optional<Kiv::Kiv_app_model> model;
  Addr mem = 0;
  Kiv::Dataspace *file = nullptr;
};

TEST_F(App_model, file_views_stay_inside_the_file_and_in_one_piece)
{
  // The end is exclusive: 0x1700 + 0x100 is exactly 0x1800 and passes, one byte more fails.
  // 0xfffffff8 + 0x10 wraps to 8 in 32 bits, so comparing only the sum with the size would accept
  // it.
  struct Row
  {
    char const *what;
    uint32_t size, offset;
    bool viewed;
  } const rows[] = {
    { "the header page", 0x1000, 0, true },
    { "the last bytes", 0x100, 0x1700, true },
    { "one byte past the end", 0x101, 0x1700, false },
    { "an offset that wraps with the size", 0x10, 0xfffffff8, false },
    { "at the end", 1, 0x1800, false },
  };
  for (Row const &r : rows)
    {
      uint8_t const *v = model->local_attach_ds(file, r.size, r.offset);
      EXPECT_EQ(v != nullptr, r.viewed) << r.what;
      if (v)
        {
          // The view is the file's own memory, not a copy.
          EXPECT_EQ(v, reinterpret_cast<uint8_t const *>(mem + r.offset)) << r.what;
        }
    }
  // Pages of a non-contiguous dataspace lie apart: no view across two.
  Kiv::Dataspace *ds = model->alloc_ds(0x2000);
  // 0x800 + 0x800 ends exactly at the page boundary; with 0x1000 bytes from the same offset the
  // view would need the second page too.
  EXPECT_NE(model->local_attach_ds(ds, 0x800, 0x800), nullptr);
  EXPECT_EQ(model->local_attach_ds(ds, 0x1000, 0x800), nullptr);
}

TEST_F(App_model, a_copy_that_falls_short_is_a_malformed_file)
{
  Kiv::Dataspace *ds = model->alloc_ds(0x1000);
  // Takes 0x20 bytes from file offset 0x10, so the first byte of the copy is 0x10.
  model->copy_ds(ds, 0, file, 0x10, 0x20);
  Addr a, n;
  ASSERT_EQ(ds->copy_address(0, Kiv::Dataspace::For_read, &a, &n), 0);
  EXPECT_EQ(reinterpret_cast<unsigned char *>(a)[0], 0x10);
  try
    {
      // The source has all 0x1800 bytes but the target only 0x1000, so the copy comes back short
      // and must throw instead of leaving a half-filled segment.
      model->copy_ds(ds, 0, file, 0, 0x1800);
      ADD_FAILURE() << "a copy past the new memory went through";
    }
  catch (Q7::Runtime_error const &e)
    {
      EXPECT_EQ(e.err_no(), -22);
      EXPECT_STREQ(e.extra_str(), "malformed elf file");
    }
}

TEST_F(App_model, the_stack_and_the_strings_on_its_top_page)
{
  model->info().stack_addr = 0x80000000;
  model->info().stack_size = 0x4000;
  // The stack dataspace has to exist before prog_init can write the strings to it.
  model->alloc_stack();
  model->prog_init(2, 0);
  Addr a, n;
  // With a stack of 0x4000 bytes, offset 0x3000 is the start of its top page.
  ASSERT_EQ(model->stack()->copy_address(0x3000, Kiv::Dataspace::For_read, &a, &n), 0);
  std::string const top(reinterpret_cast<char const *>(a + 0x1000 - 16), 16);
  // The strings are stacked downwards from the very end: the program name highest, then a, then b
  // c with its quotes removed and its space kept. With their NULs they take 10 + 2 + 4 = 16 bytes.
  EXPECT_EQ(top, std::string("b c\0a\0rom/hello\0", 16));
}

TEST_F(App_model, refused_regions_and_areas)
{
  try
    {
      // The first page is set aside in every program's map.
      model->prog_attach_ds(0, 0x1000, file, 0, 4, "rom/vorq", 0, "attaching ELF segment");
      ADD_FAILURE() << "page 0 was attached";
    }
  catch (Q7::Runtime_error const &e)
    {
      EXPECT_EQ(e.err_no(), -12);
      EXPECT_STREQ(e.extra_str(), "attaching ELF segment");
    }
  model->prog_attach_ds(0xb0000000, 0x2000, file, 0, 5, "rom/vorq", 0, "attaching ELF segment");
  auto const *r = app->rm()->find_region(0xb0001000, 0xb0001000);
  ASSERT_NE(r, nullptr);
  // The stored length counts the terminating NUL: eight characters and one more.
  EXPECT_EQ(std::string(r->name, r->name_len), std::string("rom/vorq", 9));
  uint32_t start = 0xb0001000;
  // This range lies inside the region just attached, yet it can be reserved; what the second call
  // runs into is the area made by the first.
  EXPECT_EQ(model->prog_reserve_area(&start, 0x1000, 0, 0), 0);
  EXPECT_EQ(model->prog_reserve_area(&start, 0x1000, 0, 0), -12);
}

}
