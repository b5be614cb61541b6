// Loading programs with the loader's local app model over the shared ELF
// core, against a fake region map (the real one, with the loader's own
// regions in it) and dataspaces in memory: static, position-independent
// and interpreted programs, the loader flags, and files that lie.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "elf_builder.h"
#include "local_app_model.h"
#include "q7/dbg.h"
#include "q7/re/ldr/elf_loader.h"
#include "q7/re/util/region_ops.h"
#include "q7/re/util/region_map.h"

namespace {

using Ldr_test::Elf_builder;
using Map = Vorq::Util::Region_map<Vorq::Region_handler>;
using Core = Ldr::Elf_loader<Rilo::Local_app_model, Vorq::Dbg>;

// Each load in these tests hands this channel to the core; SetUp puts the shared debug level at 0
// before each test.
Vorq::Dbg const quiet{ 0x80, "vorq_rilo", "ldr" };

// Clears the low 12 bits, where a selector carries its rights: 0x3005 becomes 0x3000.
constexpr q7_umword_t Cap_mask = ~q7_umword_t(0xfff);

// One attach as the loader asked for it. The start is noted before the map can choose another
// address, so the tests check the request itself.
struct Attach_call
{
  // The rights are the low four bits of the capability passed in, kept apart from the attach
  // flags.
  q7_umword_t start, size, flags, rights;
  unsigned ds;
  std::uint64_t offset;
  std::string name;
  std::uint64_t name_offset;
};

// A dataspace's bytes on a page boundary of the host, as a dataspace's
// pages are: a view of its page n starts on a page.
struct Memory
{
  // Holds 4096 bytes more than the contents, so that an aligned start fits wherever the host
  // allocates the vector. When ds grows, a Memory is moved and keeps this buffer, so the host
  // addresses in views stay good.
  std::vector<std::uint8_t> raw;
  std::size_t n = 0;

  Memory(std::vector<std::uint8_t> const &bytes = {}) : raw(bytes.size() + 4096), n(bytes.size())
  {
    std::copy(bytes.begin(), bytes.end(), data());
  }
  // Rounds up to the next host page: an address ending in 0x010 gains 0xff0. The outer remainder
  // turns a gap of 4096 into 0 for a start that is aligned already, so the gap stays within the
  // spare bytes.
  std::uint8_t *data()
  {
    auto const a = reinterpret_cast<std::uintptr_t>(raw.data());
    return raw.data() + ((4096 - a % 4096) % 4096);
  }
  // Leaves the padding out, so bounds checks against it see the contents alone.
  std::size_t size() const { return n; }
  std::uint8_t &operator[](std::size_t i) { return data()[i]; }
};

// Dataspaces are pages of bytes under slot i (selector i << 12); views
// are host addresses of their bytes, so the core reads the file in place.
struct Fake_ops : Rilo::Local_ops
{
  Map map{ 0x1000, 0xbfffffff };
  // Slot 0 is taken by an empty entry, so the first file added gets slot 1 and selector 0x1000,
  // never a null selector.
  std::vector<Memory> ds{ Memory() };
  std::map<std::string, unsigned> files;
  // A view's address enters on attach and leaves on detach; whatever remains after a load is a
  // view the loader forgot.
  std::vector<q7_umword_t> views;               // host addresses of the views
  std::vector<Attach_call> attached;
  std::vector<std::pair<unsigned, unsigned>> copies;  // dst, src
  std::vector<q7_umword_t> alloc_flags;
  // Makes alloc_ds answer -12 before it records or creates anything.
  bool refuse_alloc = false;

  Fake_ops()
  {
    // The loader's own image and heap, copied from the root task's map.
    Vorq::Region_handler const pager(Q7::Cap(0x10000), Q7_CAP_NONE, 0, 0x407);
    // The region covers 0xb0000000 to 0xb013ffff. A segment linked at 0xb0001000 therefore
    // collides with it, while the page at 0xaffff000 just below is still free.
    q7_umword_t at = 0xb0000000;
    map.attach(&at, 0x140000, pager, 0, 0, "", 0, 0);
  }

  // Returns the slot, not a selector; callers shift it left by 12 to make a capability.
  unsigned add(std::vector<std::uint8_t> bytes)
  {
    ds.push_back(std::move(bytes));
    return unsigned(ds.size() - 1);
  }
  // The shift drops the rights too: 0x3005 is slot 3.
  unsigned slot(Q7::Cap c) const { return c.cap() >> 12; }

  long attach(q7_umword_t *start, q7_umword_t size, q7_umword_t flags, Q7::Cap d,
              std::uint64_t offset, unsigned char align, char const *name,
              std::uint64_t name_offset) override
  {
    unsigned const s = slot(d);
    // The name alone tells a view of a file from a region of the program. A view bypasses the
    // region map and gets its host address directly; an unknown slot makes at() throw a type that
    // the tests do not catch, so it fails the test.
    if (std::string(name) == "[local-ds]") {
      q7_umword_t const host = q7_umword_t(reinterpret_cast<std::uintptr_t>(ds.at(s).data() + offset));
      views.push_back(host);
      *start = host;
      return 0;
    }
    // Recorded before the map is asked, so an attach the map refuses is in the list as well.
    attached.push_back(Attach_call{ *start, size, flags, d.cap() & 0xf, s, offset, name, name_offset });
    // The handler gets the selector without its rights and, next to it, the capability as passed.
    Vorq::Region_handler const h(Q7::Cap(d.cap() & Cap_mask), d.cap(), offset,
                                 std::uint16_t(flags & 0xffff));
    return map.attach(start, size, h, flags, align, name, unsigned(std::strlen(name)), name_offset);
  }
  long detach(q7_umword_t addr) override
  {
    // Views come first because the region map knows nothing of them. One call takes out one entry,
    // so an address viewed twice needs two detaches.
    for (auto v = views.begin(); v != views.end(); ++v)
      if (*v == addr) {
        views.erase(v);
        return 0;
      }
    Map::Detached d;
    return map.detach(addr, 1, 2, &d) < 0 ? -2 : 0;
  }
  long reserve_area(q7_umword_t *start, q7_umword_t size, q7_umword_t flags,
                    unsigned char align) override
  {
    return map.reserve_area(start, size, flags, align);
  }
  // Names the next free slot without reserving it: with three entries in ds it gives 0x3000, and
  // gives it again until alloc_ds or add fills the slot.
  Q7::Cap alloc_cap() override { return Q7::Cap(q7_umword_t(ds.size()) << 12); }
  void free_cap(Q7::Cap) override {}
  long alloc_ds(Q7::Cap target, q7_umword_t size, q7_umword_t flags) override
  {
    if (refuse_alloc)
      return -12;
    // Holds the loader to allocating right after alloc_cap; otherwise the new entry would land in
    // a slot other than the one the capability names.
    EXPECT_EQ(slot(target), ds.size());
    alloc_flags.push_back(flags);
    // Keeps at most 64 KiB, zeroed, so that a damaged file asking for a huge segment costs the
    // host little. The 1 MiB stack gets 0x10000 bytes here too, and ds_size reports that smaller
    // size.
    ds.emplace_back(std::vector<std::uint8_t>(size < 0x10000 ? size : 0x10000, 0));
    return 0;
  }
  long copy_in(Q7::Cap dst, std::uint64_t dst_offset, Q7::Cap src, std::uint64_t src_offset,
               std::uint64_t size) override
  {
    auto &d = ds.at(slot(dst));
    auto &s = ds.at(slot(src));
    // A range that ends past either dataspace is refused with -22 before a byte moves, which
    // includes copies beyond the 64 KiB that alloc_ds keeps.
    if (src_offset + size > s.size() || dst_offset + size > d.size())
      return -22;
    std::memcpy(d.data() + dst_offset, s.data() + src_offset, size);
    copies.emplace_back(slot(dst), slot(src));
    return 0;
  }
  std::uint64_t ds_size(Q7::Cap d) override { return ds.at(slot(d)).size(); }
  long open(char const *path, Q7::Cap *out) override
  {
    auto f = files.find(path);
    if (f == files.end())
      return -2;
    *out = Q7::Cap(f->second << 12);
    return 0;
  }

  // Gives the i-th attach of that name, counted from 0 in call order. The counter drops on a
  // matching name alone, so other regions in between do not matter. The pointer goes stale with
  // the next recorded attach.
  Attach_call const *named(std::string const &n, unsigned i = 0) const
  {
    for (auto const &a : attached)
      if (a.name == n && !i--)
        return &a;
    return nullptr;
  }
};

// The loading thread's steps up to the initial stack; "" or the text of
// what was thrown.
std::string load_into(Fake_ops &ops, Ldr::Prog_start_info &info, Elf_builder const &e,
                      long *code)
{
  unsigned const f = ops.add(e.build());
  // The same address is passed to attach_kip below as the loader's own. If the program's file
  // leaves this field alone, the two are equal and no KIP is attached.
  info.kip_address = 0xb8000000;
  try {
    Rilo::Local_app_model app(ops, info);
    Core core;
    core.read_program_info(app, Q7::Cap(f << 12), quiet);
    // The stack is allocated ahead of the segments, and the expected allocation flags { 0, 2, 2 }
    // rest on that order.
    app.alloc_stack();
    core.load(app, Q7::Cap(f << 12), "rom/hello_c", quiet);
    app.attach_kip(Q7::Cap(0x14000), 0xb8000000);
  } catch (Q7::Runtime_error const &r) {
    *code = r.err_no();
    // A throw without a text gives "" as well; the code, written on a throw alone, tells it from
    // success.
    return r.extra_str() ? r.extra_str() : "";
  }
  return "";
}

class Local_load : public ::testing::Test
{
protected:
  void SetUp() override { Vorq::Dbg::level = 0; }
  // Checks the fixture's own ops after each test. A test that builds another Fake_ops has to look
  // at that one itself.
  void TearDown() override { EXPECT_TRUE(ops.views.empty()) << "a [local-ds] view was left"; }

  // A base of ~0 lets the loader search for a place for a position-independent program; a base of
  // 0 keeps the addresses it was linked at.
  std::string load(Elf_builder const &e, std::uint32_t flags = 0, std::uint32_t base = ~0u)
  {
    info.loader_flags = flags;
    info.pie_base = base;
    return load_into(ops, info, e, &code);
  }

  Fake_ops ops;
  Ldr::Prog_start_info info;
  long code = 0;
};

// A text and a data segment, the latter with 0x10 bytes in the file and 0x20 in memory. Its offset
// 0x1000 and address 0x11000 leave the same remainder modulo 0x10000, as an ELF loader demands of
// a segment.
Elf_builder pie(std::uint32_t align = 0x10000, std::uint32_t link = 0)
{
  Elf_builder e;
  e.type = Ldr::Et_dyn;
  e.entry = link + 0x400;
  e.phdr(Ldr::Pt_load, 0, link, 0x1000, 0x1000, Ldr::Pf_r | Ldr::Pf_x, align)
      .phdr(Ldr::Pt_load, 0x1000, link + 0x11000, 0x10, 0x20, Ldr::Pf_r | Ldr::Pf_w, align);
  // The file ends with the data segment's bytes: 0x1000 + 0x10.
  e.size = 0x1010;
  return e;
}

}

TEST_F(Local_load, a_static_program_shares_its_text_and_copies_its_data)
{
  ASSERT_EQ(load(Elf_builder::typical()), "");
  // Both segments carry the program's name, so they are told apart by the order of attaching.
  auto const *text = ops.named("rom/hello_c", 0), *data = ops.named("rom/hello_c", 1);
  ASSERT_TRUE(text && data);
  EXPECT_EQ(text->start, 0x10000u);
  EXPECT_EQ(text->flags, 0x5u);
  EXPECT_EQ(text->rights, 0x4u);
  // Slot 1 is the file itself, so the text is mapped from it and not copied.
  EXPECT_EQ(text->ds, 1u);
  EXPECT_EQ(data->start, 0x22000u);
  EXPECT_EQ(data->flags, 0x6u);
  EXPECT_EQ(data->rights, 0x5u);
  // The region is backed by a copy, yet its name offset still gives the place in the file.
  EXPECT_EQ(data->name_offset, 0x2000u);
  EXPECT_EQ(ops.ds.at(data->ds)[0], 0xda);
  // The copy's dataspace began as zeros, so this shows that no other value was written here.
  EXPECT_EQ(ops.ds.at(data->ds)[0x100], 0);

  auto const *stack = ops.named("[stack]");
  ASSERT_TRUE(stack);
  EXPECT_EQ(stack->flags, 0x20006u);
  EXPECT_EQ(stack->rights, 0x5u);
  EXPECT_EQ(info.stack_addr, 0x80000000u);
  EXPECT_EQ(info.stack_size, 0x100000u);
  // The program headers follow the 52-byte ELF32 header, and the text segment maps both at
  // 0x10000.
  EXPECT_EQ(info.dyn_phdr, 0x10000u + 52);
  EXPECT_EQ(info.dyn_phnum, 3u);
  // Without an interpreter the program's entry is the start address itself, and this field stays
  // 0.
  EXPECT_EQ(info.dyn_entry, 0u);
  EXPECT_EQ(info.entry, 0x10100u);
}

TEST_F(Local_load, the_kip_goes_where_the_program_wants_it)
{
  ASSERT_EQ(load(Elf_builder::typical()), "");
  auto const *kip = ops.named("[KIP]");
  ASSERT_TRUE(kip);
  // The last page below the loader's own region at 0xb0000000.
  EXPECT_EQ(kip->start, 0xaffff000u);
  EXPECT_EQ(kip->size, 0x1000u);
  EXPECT_EQ(kip->flags, 0x5u);
  // The slot of selector 0x14000. No such entry exists in ds, which does no harm since attach
  // looks into ds for views alone.
  EXPECT_EQ(kip->ds, 0x14u);

  // A program that wants the loader's own KIP gets no second one.
  Rilo::Local_app_model app(ops, info);
  std::size_t const before = ops.attached.size();
  app.attach_kip(Q7::Cap(0x14000), info.kip_address);
  EXPECT_EQ(ops.attached.size(), before);
}

TEST_F(Local_load, loader_flags_copy_every_segment_map_eagerly_and_flag_allocations)
{
  ASSERT_EQ(load(Elf_builder::typical(), Rilo::Ldr_copy_segments | Rilo::Ldr_map_eagerly |
                                             Rilo::Ldr_alloc_flag),
            "");
  auto const *text = ops.named("rom/hello_c", 0);
  ASSERT_TRUE(text);
  // Anything but slot 1 means the text no longer comes from the file.
  EXPECT_NE(text->ds, 1u);
  // Eager mapping adds 0x80000, and the copied text becomes writable: 0x5 turns into 0x7.
  EXPECT_EQ(text->flags, 0x80000u | 0x7);
  EXPECT_EQ(text->rights, 0x5u);
  // The first byte of the ELF magic, so the copy really holds the file's start.
  EXPECT_EQ(ops.ds.at(text->ds)[0], 0x7f);
  EXPECT_EQ(ops.named("[stack]")->flags, 0xa0006u);
  // The stack's dataspace carries no allocation flag; the copies do.
  EXPECT_EQ(ops.alloc_flags, (std::vector<q7_umword_t>{ 0, 2, 2 }));
}

TEST_F(Local_load, a_position_independent_program_lands_in_an_area_searched_from_0x200000)
{
  // Occupies the first page of the search, so a program aligned to 0x10000 has to move on to
  // 0x210000.
  q7_umword_t taken = 0x200000;
  ops.map.reserve_area(&taken, 0x1000, 0, 0);
  ASSERT_EQ(load(pie()), "");
  auto const *area = ops.map.find_area(0x210000, 0x210000);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->range.start, 0x210000u);
  auto const *text = ops.named("rom/hello_c", 0);
  EXPECT_EQ(text->start, 0x210000u);
  // The bit 0x40000 goes with an attach inside the reserved area; the fixed load below has 0x5
  // without it.
  EXPECT_EQ(text->flags, 0x40005u);
  EXPECT_EQ(info.entry, 0x210400u);

  Fake_ops fixed;
  Ldr::Prog_start_info fixed_info;
  // With base 0 nothing is searched for: text linked at 0x100000 is attached there, and the entry
  // is 0x100000 + 0x400.
  fixed_info.pie_base = 0;
  fixed_info.kip_address = 0xb8000000;
  Rilo::Local_app_model app(fixed, fixed_info);
  unsigned const f = fixed.add(pie(0x10000, 0x100000).build());
  Core().load(app, Q7::Cap(f << 12), "p", quiet);
  EXPECT_EQ(fixed.named("p")->start, 0x100000u);
  EXPECT_EQ(fixed.named("p")->flags, 0x5u);
  EXPECT_EQ(fixed_info.entry, 0x100400u);
}

TEST_F(Local_load, an_interpreter_is_opened_by_its_path_and_placed_on_2_mib)
{
  // The file asks for 4 KiB alignment only, so a start on 2 MiB has to come from the loader.
  Elf_builder interp = pie(0x1000);
  interp.entry = 0x80;
  ops.files["rom/test_interp"] = ops.add(interp.build());
  Elf_builder prog = Elf_builder::typical();
  // The size 16 counts the 15 characters of the path and the terminating zero.
  prog.phdr(Ldr::Pt_interp, 0x2800, 0, 16, 16, Ldr::Pf_r).blob(0x2800, { 'r', 'o', 'm', '/', 't', 'e', 's', 't', '_', 'i', 'n', 't', 'e', 'r', 'p', 0 });
  ASSERT_EQ(load(prog), "");
  auto const *i = ops.named("rom/test_interp");
  ASSERT_TRUE(i);
  EXPECT_GE(i->start, 0x400000u);
  EXPECT_EQ(i->start % 0x200000, 0u);
  EXPECT_EQ(info.interp_base, i->start);
  // The thread starts in the interpreter, at its base plus 0x80, while the program's own entry
  // 0x10100 moves to dyn_entry.
  EXPECT_EQ(info.entry, i->start + 0x80);
  EXPECT_EQ(info.dyn_entry, 0x10100u);

  // The same program, but with no file registered: open answers -2, and the error must carry that
  // code and the path.
  Fake_ops none;
  Ldr::Prog_start_info none_info;
  none_info.kip_address = 0xb8000000;
  Rilo::Local_app_model app(none, none_info);
  unsigned const f = none.add(prog.build());
  try {
    Core().load(app, Q7::Cap(f << 12), "p", quiet);
    ADD_FAILURE() << "a missing interpreter loaded";
  } catch (Q7::Runtime_error const &e) {
    EXPECT_EQ(e.err_no(), -2);
    EXPECT_STREQ(e.extra_str(), "rom/test_interp");
  }
  none.views.clear();
}

TEST_F(Local_load, files_that_lie_end_in_the_texts_and_leave_no_view)
{
  // Each case spoils one thing in a good file and names the text thrown for it. For example, a
  // physical address of 0x22010 against file offset 0x2000 differs by 0x10 within the page, which
  // no mapping of whole pages can provide.
  struct Case
  {
    char const *what;
    std::function<void(Elf_builder &)> lie;
    char const *text;
  } const cases[] = {
    { "not ARM", [](Elf_builder &e) { e.machine = 3; }, "not an ELF binary" },
    { "a segment over the loader", [](Elf_builder &e) { e.phdrs[1].paddr = e.phdrs[1].vaddr = 0xb0001000; },
      "attaching ELF segment" },
    { "offset and address disagree", [](Elf_builder &e) { e.phdrs[1].paddr = 0x22010; },
      "malformed elf file" },
    { "alignment 2^31", [](Elf_builder &e) { e.type = Ldr::Et_dyn; e.phdrs[0].align = 0x80000000; },
      "Reserve PIE binary space" },
    { "bad thread-start flags", [](Elf_builder &e) { e.words(0x3000, { 5, 12, 0x1 }); },
      "invalid ex_regs flags" },
    { "a 120-character interpreter", [](Elf_builder &e) {
        // The size 121 is the 120 characters and a terminator.
        e.phdr(Ldr::Pt_interp, 0x2800, 0, 121, 121, Ldr::Pf_r).blob(0x2800, std::vector<std::uint8_t>(120, 'a'));
      }, "malformed elf file" },
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    // A new map for each case, so regions attached before one failure cannot make the next case
    // fail for another reason.
    Fake_ops o;
    Ldr::Prog_start_info i;
    long e_code = 0;
    Elf_builder e = Elf_builder::typical();
    c.lie(e);
    EXPECT_EQ(load_into(o, i, e, &e_code), c.text);
    EXPECT_LT(e_code, 0);
    EXPECT_TRUE(o.views.empty());
  }
}

TEST_F(Local_load, a_failed_allocation_names_the_writable_segment)
{
  Fake_ops &o = ops;
  Rilo::Local_app_model app(o, info);
  o.refuse_alloc = true;
  try {
    // Called directly, without a file, so the refusal can come from nowhere else; the error must
    // pass on the -12 unchanged.
    app.alloc_ds(0x1000);
    ADD_FAILURE();
  } catch (Q7::Runtime_error const &e) {
    EXPECT_STREQ(e.extra_str(), "vorq_rilo: Loading writable ELF segment.");
    EXPECT_EQ(e.err_no(), -12);
  }
}

TEST_F(Local_load, mutated_files_never_fault_the_loader)
{
  // A fixed seed gives the same files on each run, so the round number in a failure is enough to
  // find the file again.
  std::mt19937 rng(33);
  std::vector<std::uint8_t> const good = Elf_builder::typical().build();
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::uint8_t> f = good;
    // Up to four bytes change, as positions can repeat. The first 0x100 bytes cover the 52-byte
    // ELF header and the three 32-byte program headers, which end at byte 148.
    for (int n = 0; n < 4; ++n)
      f[rng() % 0x100] = std::uint8_t(rng());
    Fake_ops o;
    unsigned const d = o.add(f);
    Ldr::Prog_start_info i;
    i.kip_address = 0xb8000000;
    // Loading and a Runtime_error are both fine outcomes; a crash, another exception or a view
    // left behind is not.
    try {
      Rilo::Local_app_model app(o, i);
      Core core;
      core.read_program_info(app, Q7::Cap(d << 12), quiet);
      core.load(app, Q7::Cap(d << 12), "m", quiet);
    } catch (Q7::Runtime_error const &) {
    }
    ASSERT_TRUE(o.views.empty()) << "round " << round;
  }
}
