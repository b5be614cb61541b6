// The ELF loader's core over ELF files made here and a recording app
// model: what it reads from the aux records, where it places segments,
// the position-independent and interpreter paths, and files that lie.

#include <gtest/gtest.h>

#include <functional>

#include "elf_builder.h"
#include "q7/dbg.h"
#include "q7/re/ldr/elf_loader.h"
#include "recording_app.h"

namespace Ldr_test {

namespace {

using Loader = Ldr::Elf_loader<Recording_app, Vorq::Dbg>;

// Its mask is 0x80, so it prints nothing while the level is 0, as SetUp leaves it, and prints once
// a test raises the level to 0x80.
Vorq::Dbg const quiet{ 0x80, "KIV", "ldr" };

// Runs the loader against one recording app per test and keeps the error code of a failed load. A
// test that builds a second Recording_app passes it to the loader itself, and TearDown does not
// look at that one.
class Elf_loader_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The level is shared by the whole process and some tests here raise it. Resetting it keeps
    // the captured output of one test from depending on which test ran before.
    Vorq::Dbg::level = 0;
    // No file here carries this address, so a test can tell a value left alone from one set by an
    // aux record.
    app.info().kip_address = 0xbfff0000;
  }
  void TearDown() override
  {
    // Both checks also run after a load that threw, so an error halfway through must still have
    // given back the views taken before it.
    EXPECT_FALSE(app.outside) << "a view reached outside its file";
    EXPECT_EQ(app.views, 0) << "a view was left behind";
  }

  // Reads the program information and loads the file; answers the text of
  // the error, or "" when it loaded.
  std::string load(Elf_builder const &e, char const *name = "rom/vorq")
  {
    int const f = app.add_file(name, e.build());
    try
      {
        // One try covers both steps: the test sees the first error of either, and code stays 0
        // when neither throws.
        loader.read_program_info(app, f, quiet);
        loader.load(app, f, name, quiet);
      }
    catch (Q7::Runtime_error const &r)
      {
        code = r.err_no();
        return r.extra_str();
      }
    return "";
  }

  Recording_app app;
  Loader loader;
  long code = 0;
};

TEST_F(Elf_loader_test, a_static_program_gets_its_text_from_the_file_and_a_copy_of_its_data)
{
  ASSERT_EQ(load(Elf_builder::typical()), "");
  Ldr::Prog_start_info const &i = app.info();
  // The file's one aux record is { 4, 12, 0xaffff000 }, which sets only the KIP address. The stack
  // and the flags checked here are therefore the values that hold without a record.
  EXPECT_EQ(i.stack_addr, 0x80000000u);
  EXPECT_EQ(i.stack_size, 0x100000u);
  EXPECT_EQ(i.stack_top(), 0x80100000u);
  EXPECT_EQ(i.kip_address, 0xaffff000u);
  EXPECT_EQ(i.ex_regs_flags, 0x01000000u);
  EXPECT_EQ(i.entry, 0x10100u);
  // No program-header segment: the headers lie in the text.
  EXPECT_EQ(i.dyn_phdr, 0x10000u + 52);
  // The table sits at file offset 52, and the text maps offset 0 to 0x10000, which gives the
  // address above. The count takes in all three headers, not just the two that are loaded.
  EXPECT_EQ(i.dyn_phnum, 3u);

  ASSERT_EQ(app.attached.size(), 2u);
  Attached const &text = app.attached[0], &data = app.attached[1];
  EXPECT_EQ(text.addr, 0x10000u);
  // 0x1800 bytes rounded up to whole pages. A segment that is neither writable nor longer in
  // memory than in the file is attached straight from the file, hence dataspace 0.
  EXPECT_EQ(text.size, 0x2000u);
  EXPECT_EQ(text.ds, 0);
  EXPECT_EQ(text.offset, 0u);
  EXPECT_EQ(text.flags, 5u);
  EXPECT_EQ(text.name, "rom/vorq");
  EXPECT_EQ(data.addr, 0x22000u);
  // The memory size of 0x1200 rounds up to 0x2000. The segment is writable, so it needs a
  // dataspace of its own; name_offset still tells where in the file it came from.
  EXPECT_EQ(data.size, 0x2000u);
  EXPECT_NE(data.ds, 0);
  EXPECT_EQ(data.flags, 6u);
  EXPECT_EQ(data.name_offset, 0x2000u);
  std::vector<uint8_t> const &copy = app.bytes(data.ds);
  // The file supplies 0x100 bytes of 0xda; from there on the copy must read as zero, since that is
  // the program's bss.
  EXPECT_EQ(copy[0], 0xda);
  EXPECT_EQ(copy[0xff], 0xda);
  EXPECT_EQ(copy[0x100], 0);
  EXPECT_TRUE(app.areas.empty());
}

TEST_F(Elf_loader_test, the_program_headers_dump_under_the_loader_mask)
{
  Vorq::Dbg::level = 0x80;
  testing::internal::CaptureStdout();
  ASSERT_EQ(load(Elf_builder::typical()), "");
  std::string const out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("KIV[ldr]:   STACK: 80000000 (100000)    KIP: affff000\n"
                     "KIV[ldr]:   PHDRs: type  offset\tpaddr\tvaddr\tfilesz\tmemsz\trights\n"
                     "KIV[ldr]:    [LOAD        ] 0x0\t0x10000\t0x10000\t0x1800\t0x1800\tr-x\n"
                     "KIV[ldr]:    [LOAD        ] 0x2000\t0x22000\t0x22000\t0x100\t0x1200\trw-\n"
                     "KIV[ldr]:    [Q7_AUX      ] 0x3000\t0x0\t0x0\t0xc\t0x0\tr--\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("KIV[ldr]:  done...\n"), std::string::npos);
}

TEST_F(Elf_loader_test, aux_records_set_the_stack_and_flags_and_reserve_areas)
{
  Elf_builder e = Elf_builder::typical();
  // A record is its type, its length in bytes with these two words included, and its values. Four
  // records of 12 bytes and one of 16 make the 64. Type 7 must be stepped over by its length, and
  // with no record of type 4 the KIP address stays as SetUp left it.
  e.phdrs[2].filesz = 64;
  e.words(0x3000, { 7, 12, 0x1234, 2, 12, 0x4000, 3, 12, 0x90000000, 5, 12, 0x02000000,
                    1, 16, 0x60000000, 0x6000ffff });
  e.size = 0x3040;
  ASSERT_EQ(load(e), "");
  EXPECT_EQ(app.info().stack_size, 0x4000u);
  EXPECT_EQ(app.info().stack_addr, 0x90000000u);
  EXPECT_EQ(app.info().kip_address, 0xbfff0000u);
  EXPECT_EQ(app.info().ex_regs_flags, 0x02000000u);
  ASSERT_EQ(app.areas.size(), 1u);
  EXPECT_EQ(app.areas[0].start, 0x60000000u);
  // The record names the last byte of the area, not its end: 0x6000ffff - 0x60000000 + 1 =
  // 0x10000.
  EXPECT_EQ(app.areas[0].size, 0x10000u);
}

TEST_F(Elf_loader_test, a_read_only_segment_with_bss_gets_its_own_copy)
{
  Elf_builder e = Elf_builder::typical();
  // With 0x2800 bytes in memory and 0x1800 in the file, the tail must be zero, which the file's
  // own pages cannot provide. The copy keeps the rights r-x, and its size rounds up to 0x3000.
  e.phdrs[0].memsz = 0x2800;
  ASSERT_EQ(load(e), "");
  Attached const &text = app.attached[0];
  EXPECT_NE(text.ds, 0);
  EXPECT_EQ(text.size, 0x3000u);
  EXPECT_EQ(text.flags, 5u);
  EXPECT_EQ(app.bytes(text.ds)[0], 0x7f);
  EXPECT_EQ(app.bytes(text.ds)[0x1800], 0);
}

TEST_F(Elf_loader_test, a_table_past_the_first_page_is_read_from_its_own_view)
{
  Elf_builder e = Elf_builder::typical();
  // Three entries of 32 bytes end at 0x2f60, before the aux record at 0x3000. The loads take file
  // bytes up to 0x1800 and from 0x2000 to 0x2100, so neither covers the table.
  e.phoff = e.table_at = 0x2f00;
  e.size = 0x300c;
  ASSERT_EQ(load(e), "");
  EXPECT_EQ(app.attached.size(), 2u);
  // No loaded segment holds the table now.
  EXPECT_EQ(app.info().dyn_phdr, 0u);
}

// A shared object linked at 0, with no aux record. Its segments reach up to 0x11020, so it needs
// 0x12000 bytes of address space, aligned to 0x10000.
Elf_builder pie()
{
  Elf_builder e;
  e.type = Ldr::Et_dyn;
  e.entry = 0x400;
  e.phdr(Ldr::Pt_load, 0, 0, 0x1000, 0x1000, Ldr::Pf_r | Ldr::Pf_x, 0x10000)
      .phdr(Ldr::Pt_load, 0x1000, 0x11000, 0x10, 0x20, Ldr::Pf_r | Ldr::Pf_w, 0x10000);
  e.size = 0x1010;
  return e;
}

TEST_F(Elf_loader_test, a_position_independent_program_goes_into_an_area_from_0x70000000)
{
  // Takes the first choice of address. The search goes on at 0x70001000, which rounds up to
  // 0x70010000 at an alignment of 2^16; the segments and the entry are then shifted by that base.
  app.areas.push_back(Area{ 0x70000000, 0x1000, 0, 0 });
  ASSERT_EQ(load(pie()), "");
  ASSERT_EQ(app.areas.size(), 2u);
  EXPECT_EQ(app.areas[1].start, 0x70010000u);
  EXPECT_EQ(app.areas[1].size, 0x12000u);
  EXPECT_EQ(app.areas[1].flags, 0x20000u);
  EXPECT_EQ(app.areas[1].align, 16);
  EXPECT_EQ(app.attached[0].addr, 0x70010000u);
  EXPECT_EQ(app.attached[0].flags, 0x40005u);
  EXPECT_EQ(app.attached[1].addr, 0x70021000u);
  EXPECT_EQ(app.info().entry, 0x70010400u);

  Recording_app fixed;
  // A base given beforehand is used as it is: no area is reserved, and the attach flags lack the
  // 0x40000 seen above.
  fixed.info().pie_base = 0x5000000;
  int const f = fixed.add_file("p", pie().build());
  loader.load(fixed, f, "p", quiet);
  EXPECT_TRUE(fixed.areas.empty());
  EXPECT_EQ(fixed.attached[0].addr, 0x5000000u);
  EXPECT_EQ(fixed.attached[0].flags, 5u);

  Recording_app none;
  // Zero counts as a given base too, so the addresses stay as linked.
  none.info().pie_base = 0;
  int const g = none.add_file("p", pie().build());
  loader.load(none, g, "p", quiet);
  EXPECT_EQ(none.attached[0].addr, 0u);
  EXPECT_EQ(none.info().entry, 0x400u);
}

TEST_F(Elf_loader_test, a_refused_area_ends_the_load_with_its_code)
{
  app.refuse_areas = true;
  EXPECT_EQ(load(pie()), "Reserve PIE binary space");
  EXPECT_EQ(code, -12);
}

TEST_F(Elf_loader_test, a_dynamic_program_starts_in_its_interpreter)
{
  Elf_builder interp = pie();
  interp.entry = 0x100;
  app.add_file("rom/ld.so", interp.build());
  Elf_builder e = Elf_builder::typical();
  // The 10 bytes are the nine characters of the name and its terminating zero. They lie inside the
  // text segment.
  e.phdrs.push_back(Ldr::Elf_phdr{ Ldr::Pt_interp, 0x1000, 0, 0, 10, 10, 4, 1 });
  e.blob(0x1000, { 'r', 'o', 'm', '/', 'l', 'd', '.', 's', 'o', 0 });
  ASSERT_EQ(load(e), "");
  Ldr::Prog_start_info const &i = app.info();
  // The program's own entry moves to dyn_entry, and entry becomes the interpreter's: 0x400000 +
  // 0x100. The interpreter's area is aligned to 2^21, although its segments ask for 2^16 only.
  EXPECT_EQ(i.dyn_entry, 0x10100u);
  EXPECT_EQ(i.interp_base, 0x400000u);
  EXPECT_EQ(i.entry, 0x400100u);
  ASSERT_EQ(app.areas.size(), 1u);
  EXPECT_EQ(app.areas[0].align, 21);
  ASSERT_EQ(app.attached.size(), 4u);
  // The program's two segments are attached first, so those of the interpreter start at index 2.
  EXPECT_EQ(app.attached[2].name, "rom/ld.so");
  EXPECT_EQ(app.attached[2].addr, 0x400000u);
  EXPECT_EQ(app.attached[2].flags, 0x40005u);

  // An interpreter that is no shared object stays where it was linked.
  Recording_app other;
  other.info().kip_address = 1;
  Elf_builder fixed_interp = Elf_builder::typical();
  // Without the shift both files would claim 0x10000, and the app model refuses overlapping
  // attaches. Only paddr moves, so the address expected below also shows that segments are placed
  // by paddr and not by vaddr.
  for (auto &p : fixed_interp.phdrs)
    p.paddr += 0x1000000;
  other.add_file("rom/ld.so", fixed_interp.build());
  int const f = other.add_file("rom/vorq", e.build());
  loader.load(other, f, "rom/vorq", quiet);
  EXPECT_EQ(other.info().interp_base, 0x400000u);
  EXPECT_EQ(other.attached[2].addr, 0x1010000u);
}

TEST_F(Elf_loader_test, a_missing_interpreter_is_named)
{
  Elf_builder e = Elf_builder::typical();
  e.phdrs.push_back(Ldr::Elf_phdr{ Ldr::Pt_interp, 0x1000, 0, 0, 6, 6, 4, 1 });
  e.blob(0x1000, { 'r', 'o', 'm', '/', 'x', 0 });
  // The text is the name read from the file and the code is -2, both as open_file() throws them.
  EXPECT_EQ(load(e), "rom/x");
  EXPECT_EQ(code, -2);
}

// One way to spoil the typical file, and the error text the load must then end with.
struct Lie
{
  char const *what;
  std::function<void(Elf_builder &)> lie;
  char const *text;
};

// Built on the loader fixture, so the TearDown checks for stray and leftover views hold for each
// row.
class Lying_elf_test : public Elf_loader_test, public ::testing::WithParamInterface<Lie>
{};

TEST_P(Lying_elf_test, ends_in_the_loader_text_and_reads_only_the_file)
{
  Elf_builder e = Elf_builder::typical();
  GetParam().lie(e);
  EXPECT_EQ(load(e), GetParam().text) << GetParam().what;
  EXPECT_EQ(code, -22) << GetParam().what;
}

char const *const Not_elf = "not an ELF binary";
char const *const Malformed = "malformed elf file";

// Each row bends a file that otherwise loads, and keeps the other rules intact where it can. The
// file is 0x300c bytes long: a table at 0x3000 would end at 0x3060, and a segment of 0x1100 bytes
// at 0x2000 would end at 0x3100. The overlapping load at 0x11f00 lies behind the text's last byte
// but in its last page, and its offset 0x2f00 agrees with it within the page. A stack at
// 0xfff00000 with the default 0x100000 bytes ends exactly at 2^32.
INSTANTIATE_TEST_SUITE_P(Rows, Lying_elf_test, ::testing::Values(
  Lie{ "truncated header", [](Elf_builder &e) { e.size = 40; }, Not_elf },
  Lie{ "wrong magic", [](Elf_builder &e) { e.blob(0, { 0x7f, 'E', 'L', 'G' }); }, Not_elf },
  Lie{ "64-bit class", [](Elf_builder &e) { e.elf_class = 2; }, Not_elf },
  Lie{ "another machine", [](Elf_builder &e) { e.machine = 3; }, Not_elf },
  Lie{ "entries of 56 bytes", [](Elf_builder &e) { e.phentsize = 56; }, Malformed },
  Lie{ "table wrapping", [](Elf_builder &e) { e.phoff = 0xfffffff0; }, Malformed },
  Lie{ "table past the file", [](Elf_builder &e) { e.phoff = 0x3000; }, Malformed },
  Lie{ "more headers than the file", [](Elf_builder &e) { e.phnum = 0xffff; }, Malformed },
  Lie{ "segment past the file", [](Elf_builder &e) { e.phdrs[1].filesz = 0x1100; }, Malformed },
  Lie{ "segment offset wrapping", [](Elf_builder &e) { e.phdrs[1].offset = 0xffffff00; },
       Malformed },
  Lie{ "more in the file than in memory", [](Elf_builder &e) { e.phdrs[1].memsz = 0x80; },
       Malformed },
  Lie{ "memory wrapping", [](Elf_builder &e) {
         // 0xfffff000 + 0x1200 passes 2^32, while the bytes in the file stay within bounds.
         e.phdrs[1].paddr = 0xfffff000;
         e.phdrs[1].offset = 0x2000; }, Malformed },
  Lie{ "overlapping loads", [](Elf_builder &e) { e.phdrs[1].paddr = 0x11f00; e.phdrs[1].offset = 0x2f00; },
       Malformed },
  Lie{ "offset and address apart in the page", [](Elf_builder &e) { e.phdrs[1].paddr = 0x22010; },
       Malformed },
  Lie{ "aux record of length 0", [](Elf_builder &e) { e.words(0x3000, { 4, 0, 0 }); }, Malformed },
  Lie{ "aux record of length 4", [](Elf_builder &e) { e.words(0x3000, { 4, 4, 0 }); }, Malformed },
  Lie{ "aux record past its segment", [](Elf_builder &e) { e.words(0x3000, { 4, 16, 0 }); },
       Malformed },
  Lie{ "aux segment past the file", [](Elf_builder &e) { e.phdrs[2].filesz = 16; }, Malformed },
  Lie{ "stack below a page", [](Elf_builder &e) { e.words(0x3000, { 2, 12, 0x800 }); }, Malformed },
  Lie{ "stack of no whole pages", [](Elf_builder &e) { e.words(0x3000, { 2, 12, 0x1800 }); },
       Malformed },
  Lie{ "stack wrapping", [](Elf_builder &e) { e.words(0x3000, { 3, 12, 0xfff00000 }); }, Malformed },
  Lie{ "thread flags outside the two bits", [](Elf_builder &e) { e.words(0x3000, { 5, 12, 1 }); },
       "invalid ex_regs flags" },
  Lie{ "interpreter unterminated", [](Elf_builder &e) {
         e.phdrs.push_back(Ldr::Elf_phdr{ Ldr::Pt_interp, 0x1000, 0, 0, 8, 8, 4, 1 });
         e.blob(0x1000, std::vector<uint8_t>(8, 'a')); }, Malformed },
  Lie{ "interpreter of 200 bytes", [](Elf_builder &e) {
         e.phdrs.push_back(Ldr::Elf_phdr{ Ldr::Pt_interp, 0x1000, 0, 0, 200, 200, 4, 1 });
         std::vector<uint8_t> name(200, 'a');
         // The name is terminated, so only its length can be the reason for the refusal.
         name[199] = 0;
         e.blob(0x1000, name); }, Malformed }));

TEST_F(Elf_loader_test, a_file_that_lies_prints_why_under_the_loader_mask)
{
  Vorq::Dbg::level = 0x80;
  Elf_builder e = Elf_builder::typical();
  // The offset 0x2000 starts a page, but this address lies 0x10 into one, so no page mapping could
  // serve both.
  e.phdrs[1].paddr = 0x22010;
  int const f = app.add_file("rom/vorq", e.build());
  testing::internal::CaptureStdout();
  // Called directly, without read_program_info(), so the captured text is that of load() alone.
  // The comparison is exact: the reason must be the only line printed.
  EXPECT_THROW(loader.load(app, f, "rom/vorq", quiet), Q7::Runtime_error);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "KIV[ldr]: malformed ELF file, file offset and paddr mismatch\n");
  Elf_builder g = Elf_builder::typical();
  // Shorter than the 52 bytes of an ELF header.
  g.size = 20;
  int const h = app.add_file("short", g.build());
  testing::internal::CaptureStdout();
  EXPECT_THROW(loader.load(app, h, "short", quiet), Q7::Runtime_error);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "KIV[ldr]: file is not an ELF binary\n");
}

}

}
