#pragma once
// Loading an ELF program into a task through an app model, which does
// every mapping, copy and attach: the root task's model builds another
// task from outside, a program's loader its own. The file is checked
// before anything is placed (elf_file.h), so a lying file ends in
// "not an ELF binary" or "malformed elf file" and no read leaves it.
//
// APP provides: the type Dataspace; uint64_t ds_size(Dataspace);
// uint8_t const *local_attach_ds(Dataspace, uint32_t size, uint32_t offset);
// local_detach_ds(uint8_t const *, uint32_t size); Dataspace alloc_ds(uint32_t);
// copy_ds(dst, dst_offset, src, src_offset, size); prog_attach_ds(addr, size,
// Dataspace or none, offset, flags, name, name_offset, error text);
// long prog_reserve_area(uint32_t *start, size, flags, align);
// Dataspace open_file(char const *); Prog_start_info &info(); Dataspace none().

#include <stdint.h>
#include <string.h>

#include "q7/re/ldr/elf_file.h"
#include "q7/re/ldr/prog_start_info.h"
#include "q7/runtime_error.h"

namespace Ldr {

enum : uint32_t
{
  Interp_base = 0x400000,
  Interp_align = 21,
  Attach_search = 0x20000,
  Attach_in_area = 0x40000,
  Region_r = 4,
  Region_w = 2,
  Region_x = 1,
};

// One line of the program-header dump.
template<typename DBG>
void print_phdr(DBG const &dbg, Elf_phdr const &p)
{
  static constexpr struct { uint32_t type; char const *name; } names[] = {
    { 0, "NULL" }, { 1, "LOAD" }, { 2, "DYNAMIC" }, { 3, "INTERP" }, { 4, "NOTE" },
    { 5, "SHLIB" }, { 6, "PHDR" }, { 7, "TLS" }, { 8, "NUM" },
    { Pt_q7_stack, "Q7_STACK" }, { Pt_q7_kip, "Q7_KIP" }, { Pt_q7_aux, "Q7_AUX" },
    { 0x6474e550, "GNU_EH_FRAME" }, { 0x6474e551, "GNU_STACK" }, { 0x6474e552, "GNU_RELRO" },
  };
  char const *name = nullptr;
  for (auto const &n : names)
    if (n.type == p.type)
      name = n.name;
  if (name)
    dbg.printf("   [%-12s]", name);
  else
    dbg.printf("   [%12lx]", (unsigned long)p.type);
  dbg.print_raw(" 0x%lx\t0x%lx\t0x%lx\t0x%lx\t0x%lx\t%c%c%c\n", (unsigned long)p.offset,
                (unsigned long)p.paddr, (unsigned long)p.vaddr, (unsigned long)p.filesz,
                (unsigned long)p.memsz, (p.flags & Pf_r) ? 'r' : '-', (p.flags & Pf_w) ? 'w' : '-',
                (p.flags & Pf_x) ? 'x' : '-');
}

// The checked header and program-header table of one file, viewed through
// the app model for as long as the object lives.
template<typename APP>
class Elf_view
{
public:
  using Dataspace = typename APP::Dataspace;

  Elf_view(APP &app, Dataspace file) : _app(app), _file(file), _size(app.ds_size(file)) {}
  ~Elf_view()
  {
    if (_table_viewed)
      _app.local_detach_ds(_table, _table_size);
    if (_first)
      _app.local_detach_ds(_first, _first_size);
  }
  Elf_view(Elf_view const &) = delete;
  Elf_view &operator=(Elf_view const &) = delete;

  // The header and the table, or the check that failed.
  Elf_check open()
  {
    if (_size < Elf_header_size)
      return Elf_not_elf;
    _first_size = _size < Page ? uint32_t(_size) : uint32_t(Page);
    _first = _app.local_attach_ds(_file, _first_size, 0);
    if (Elf_check c = read_elf_header(_first, _first_size, _size, &_h))
      return c;
    if (Elf_check c = check_phdr_table(_h, _size))
      return c;
    _table_size = uint32_t(_h.phnum) * Phdr_size;
    if (!_h.phnum)
      return Elf_ok;
    if (uint64_t(_h.phoff) + _table_size <= _first_size)
      _table = _first + _h.phoff;
    else if ((_table = _app.local_attach_ds(_file, _table_size, _h.phoff)))
      _table_viewed = true;
    else
      return Elf_not_elf;
    return check_phdrs(_table, _h.phnum, _size);
  }

  Elf_header const &header() const { return _h; }
  unsigned count() const { return _h.phnum; }
  Elf_phdr phdr(unsigned i) const { return read_phdr(_table, i); }
  uint64_t size() const { return _size; }

  // Calls f(bytes, size) with a view of the segment's file bytes.
  template<typename F>
  void with_segment(Elf_phdr const &p, F &&f)
  {
    struct View
    {
      APP &app;
      uint8_t const *bytes;
      uint32_t size;
      ~View()
      {
        if (bytes)
          app.local_detach_ds(bytes, size);
      }
    } const view{ _app, _app.local_attach_ds(_file, p.filesz, p.offset), p.filesz };
    if (!view.bytes)
      throw Q7::Runtime_error(-22, "malformed elf file");
    f(view.bytes, p.filesz);
  }

private:
  APP &_app;
  Dataspace _file;
  uint64_t _size;
  uint8_t const *_first = nullptr;
  uint32_t _first_size = 0;
  uint8_t const *_table = nullptr;
  uint32_t _table_size = 0;
  bool _table_viewed = false;
  Elf_header _h{};
};

template<typename APP, typename DBG>
class Elf_loader
{
public:
  using Dataspace = typename APP::Dataspace;

  // The stack, kernel info page and thread-start flags from the aux records.
  void read_program_info(APP &app, Dataspace file, DBG const &dbg)
  {
    Elf_view<APP> v(app, file);
    check(v.open());
    Prog_start_info &info = app.info();
    Aux_info aux;
    aux.kip_addr = info.kip_address;
    for (unsigned i = 0; i < v.count(); ++i)
      {
        Elf_phdr const p = v.phdr(i);
        if (p.type == Pt_q7_aux && p.filesz)
          v.with_segment(p, [&](uint8_t const *b, uint32_t n) {
            Elf_check const c = read_aux_records(b, n, &aux);
            if (c == Elf_bad_flags)
              throw Q7::Runtime_error(-22, "invalid ex_regs flags");
            check(c);
          });
      }
    check(check_stack(aux));
    info.kip_address = aux.kip_addr;
    info.stack_addr = aux.stack_addr;
    info.stack_size = aux.stack_size;
    info.ex_regs_flags = aux.ex_regs_flags;
    if (!dbg.is_on())
      return;
    dbg.printf("  STACK: %lx (%zx)    KIP: %lx\n", (unsigned long)aux.stack_addr,
               size_t(aux.stack_size), (unsigned long)aux.kip_addr);
    print_phdrs(v, dbg);
  }

  void load(APP &app, Dataspace file, char const *name, DBG const &dbg)
  {
    load_elf(app, file, name, nullptr, false, dbg);
  }

  // Places every loaded segment of the file; base, for an interpreter, in:
  // where to place it, out: its load bias.
  void load_elf(APP &app, Dataspace file, char const *name, uint32_t *base, bool interp,
                DBG const &dbg)
  {
    Elf_view<APP> v(app, file);
    if (Elf_check c = v.open())
      {
        if (c == Elf_not_elf && dbg.is_on())
          dbg.printf("file is not an ELF binary\n");
        check(c);
      }
    Elf_header const &h = v.header();
    char interp_name[Max_interp_len + 1] = "rom/libld-q7.so";
    bool dynamic = false;
    bool has_phdr = false;
    uint32_t phdr_addr = 0;
    for (unsigned i = 0; i < v.count(); ++i)
      {
        Elf_phdr const p = v.phdr(i);
        if (p.type == Pt_interp && !interp)
          {
            v.with_segment(p, [&](uint8_t const *b, uint32_t n) {
              check(read_interp(b, n, interp_name));
            });
            dynamic = true;
          }
        else if (p.type == Pt_phdr)
          {
            has_phdr = true;
            phdr_addr = p.vaddr;
          }
      }
    if (!has_phdr)
      has_phdr = loaded_headers(v, &phdr_addr);

    Placement const pl = place(app, v, base, dbg);
    for (unsigned i = 0; i < v.count(); ++i)
      {
        Elf_phdr const p = v.phdr(i);
        if (p.type == Pt_load && p.memsz)
          load_segment(app, file, p, pl, name, dbg);
      }
    reserve_aux_areas(app, v);

    Prog_start_info &info = app.info();
    info.entry = pl.bias + h.entry;
    if (!base && has_phdr)
      {
        info.dyn_phdr = pl.bias + phdr_addr;
        info.dyn_phnum = h.phnum;
      }
    if (dynamic)
      {
        if (dbg.is_on())
          dbg.printf("  dynamically linked executable, load interpreter '%s'\n", interp_name);
        uint32_t ibase = Interp_base;
        load_elf(app, app.open_file(interp_name), interp_name, &ibase, true, dbg);
        info.dyn_entry = pl.bias + h.entry;
        info.interp_base = ibase;
      }
    if (dbg.is_on())
      dbg.printf(" done...\n");
  }

private:
  struct Placement
  {
    uint32_t bias;
    unsigned flags;      // attach flags every segment carries
  };

  [[noreturn]] static void fail(Elf_check c)
  {
    throw Q7::Runtime_error(-22, c == Elf_not_elf ? "not an ELF binary" : "malformed elf file");
  }
  static void check(Elf_check c)
  {
    if (c)
      fail(c);
  }

  static constexpr uint64_t Address_space = uint64_t(1) << 32;

  static uint64_t page_down(uint64_t a) { return a & ~uint64_t(Page - 1); }
  static uint64_t page_up(uint64_t a) { return (a + Page - 1) & ~uint64_t(Page - 1); }

  static void print_phdrs(Elf_view<APP> &v, DBG const &dbg)
  {
    dbg.printf("  PHDRs: type  offset\tpaddr\tvaddr\tfilesz\tmemsz\trights\n");
    for (unsigned i = 0; i < v.count(); ++i)
      print_phdr(dbg, v.phdr(i));
  }

  // Without a program-header segment the headers are still in memory when
  // a loaded segment holds them: the C library finds its thread-local
  // data through them.
  static bool loaded_headers(Elf_view<APP> &v, uint32_t *addr)
  {
    uint64_t const start = v.header().phoff, end = start + uint64_t(v.count()) * Phdr_size;
    for (unsigned i = 0; i < v.count(); ++i)
      {
        Elf_phdr const p = v.phdr(i);
        if (p.type == Pt_load && p.offset <= start && end <= uint64_t(p.offset) + p.filesz)
          {
            *addr = p.paddr + uint32_t(start - p.offset);
            return true;
          }
      }
    return false;
  }

  // The extent [lo, hi) of the loaded segments and their largest alignment.
  static void extent(Elf_view<APP> &v, uint64_t *lo, uint64_t *hi, uint32_t *align)
  {
    *lo = ~uint64_t(0);
    *hi = 0;
    *align = 0;
    for (unsigned i = 0; i < v.count(); ++i)
      {
        Elf_phdr const p = v.phdr(i);
        if (p.type != Pt_load)
          continue;
        if (page_down(p.paddr) < *lo)
          *lo = page_down(p.paddr);
        if (page_up(uint64_t(p.paddr) + p.memsz) > *hi)
          *hi = page_up(uint64_t(p.paddr) + p.memsz);
        if (p.align > *align)
          *align = p.align;
      }
    if (*lo > *hi)
      *lo = *hi = 0;
  }

  static unsigned char log2_of(uint32_t a)
  {
    unsigned char k = 0;
    while (k < 31 && (uint32_t(1) << (k + 1)) <= a)
      ++k;
    return a ? k : 0;
  }

  Placement place(APP &app, Elf_view<APP> &v, uint32_t *base, DBG const &dbg)
  {
    Prog_start_info const &info = app.info();
    bool const dyn = v.header().type == Et_dyn;
    if (!dyn || (!base && info.pie_base == 0))
      return Placement{ 0, 0 };
    uint64_t lo, hi;
    uint32_t align;
    extent(v, &lo, &hi, &align);
    if (hi == lo || hi - lo >= Address_space)
      fail(Elf_malformed);
    uint32_t const size = uint32_t(hi - lo);
    if (!base && info.pie_base != Prog_start_info::Choose_base)
      {
        if (dbg.is_on())
          dbg.printf("  relocate PIC/PIE binary by %lx\n", (unsigned long)info.pie_base);
        return Placement{ info.pie_base, 0 };
      }
    uint32_t start;
    if (!base)
      {
        start = info.pie_search_start;
        if (long e = app.prog_reserve_area(&start, size, Attach_search, log2_of(align)))
          throw Q7::Runtime_error(e, "Reserve PIE binary space");
        uint32_t const bias = start - uint32_t(lo);
        if (bias && dbg.is_on())
          dbg.printf("  relocate PIC/PIE binary by %lx\n", (unsigned long)bias);
        return Placement{ bias, Attach_in_area };
      }
    if (dbg.is_on())
      {
        dbg.printf("  relocate PIC/PIE binary\n");
        dbg.printf("   all PHDRs: [0x%lx-0x%lx] base=%lx\n", (unsigned long)lo, (unsigned long)hi,
                   (unsigned long)*base);
      }
    start = uint32_t(lo) + *base;
    if (long e = app.prog_reserve_area(&start, size, Attach_search, Interp_align))
      throw Q7::Runtime_error(e, "");
    if (dbg.is_on())
      {
        dbg.printf("   relocate to 0x%lx\n", (unsigned long)start);
        print_phdrs(v, dbg);
      }
    *base = start - uint32_t(lo);
    return Placement{ *base, Attach_in_area };
  }

  void load_segment(APP &app, Dataspace file, Elf_phdr const &p, Placement const &pl,
                    char const *name, DBG const &dbg)
  {
    uint32_t const in_page = p.offset % Page;
    if (p.filesz && in_page != p.paddr % Page)
      {
        if (dbg.is_on())
          dbg.printf("malformed ELF file, file offset and paddr mismatch\n");
        fail(Elf_malformed);
      }
    uint64_t const placed = uint64_t(pl.bias) + page_down(p.paddr);
    uint32_t const file_page = uint32_t(page_down(p.offset));
    // A segment without file bytes lies where its address says, whatever
    // its file offset.
    uint64_t const size64 = page_up(uint64_t(p.memsz) + p.paddr % Page);
    // A load bias may carry a segment past the end of the address space.
    if (size64 >= Address_space || placed + size64 > Address_space)
      fail(Elf_malformed);
    uint32_t const size = uint32_t(size64);
    uint32_t const target = uint32_t(placed);
    unsigned const rx = ((p.flags & Pf_r) ? unsigned(Region_r) : 0u)
                        | ((p.flags & Pf_x) ? unsigned(Region_x) : 0u);
    bool const copy = app.info().copy_segments;
    if (!copy && !(p.flags & Pf_w) && p.filesz >= p.memsz)
      {
        app.prog_attach_ds(target, size, file, file_page, pl.flags | rx, name, file_page,
                           "attaching ELF segment");
        return;
      }
    Dataspace ds = app.alloc_ds(size);
    app.copy_ds(ds, 0, file, file_page, in_page + p.filesz);
    unsigned const w = ((p.flags & Pf_w) || copy) ? unsigned(Region_w) : 0u;
    app.prog_attach_ds(target, size, ds, 0, pl.flags | rx | w, name, file_page,
                       "attaching ELF segment");
  }

  // Every reserve record of the aux segments becomes an area at its start.
  static void reserve_aux_areas(APP &app, Elf_view<APP> &v)
  {
    for (unsigned i = 0; i < v.count(); ++i)
      {
        Elf_phdr const p = v.phdr(i);
        if (p.type != Pt_q7_aux || !p.filesz)
          continue;
        v.with_segment(p, [&](uint8_t const *b, uint32_t n) {
          Aux_info ignored{};
          if (read_aux_records(b, n, &ignored) == Elf_malformed)
            fail(Elf_malformed);
          for_each_aux_reserve(b, n, [&](uint32_t start, uint32_t end) {
            uint32_t s = start;
            if (long e = app.prog_reserve_area(&s, end + 1 - start, 0, 0))
              throw Q7::Runtime_error(e, "");
          });
        });
      }
  }
};

}
