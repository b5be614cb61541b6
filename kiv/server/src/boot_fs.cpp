/*
 * Turns boot modules into files and asks the pager for the memory they lie in. build_boot_fs walks
 * the module records; each usable one joins a Memory_runs run, becomes a dataspace in "rom" or
 * "rwfs" and adds a line to that name space's listing. Memory_runs holds back the current run
 * until a module that does not adjoin it arrives or finish is called, so finish must follow the
 * last add. The listings are published last, once they are complete and their buffers no longer
 * move.
 */
#include "boot_fs.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "cmdline.h"
#include "dataspace_cont.h"
#include "kiv_dbg.h"
#include "name_space.h"
#include "object_pool.h"
#include "q7/out_stream.h"
#include "q7/runtime_error.h"

namespace Kiv {

namespace {

enum : Addr { Page = 0x1000, Page_mask = 0xfff };
enum : unsigned
{
  // Cow without Write is what Dataspace::copy looks for in a static source before it tries
  // share_static instead of copying bytes; rwfs files lack Cow and are copied.
  Rom_flags = Dataspace::Read | Dataspace::Execute | Dataspace::Cow,
  Rwfs_flags = Dataspace::Read | Dataspace::Write | Dataspace::Execute,
  Rwfs_entry = Entry::Write | Entry::Read,
  Listing_flags = Dataspace::Read,
  Min_order = 12,
  Max_order = 31,
};
enum : q7_umword_t
{
  Pager_cap = 0x4000,
  Op_map_ram = 0xffffff60,
  Rcv_window = 0x8,
  Fpage_rwx = Q7_FPAGE_MEMORY | Q7_FPAGE_RWX,
};
enum : int { Proto_pager = -6 };

// The same flexpage word is the request and the receive window, so the memory arrives at its own
// address. base must be page-aligned, because order and rights are ORed into its low bits.
void request_from_pager(Addr base, unsigned order, void *)
{
  q7_utcb *u = q7_current_utcb();
  q7_umword_t const fpage = base | (order << Q7_FPAGE_ORDER_SHIFT) | Fpage_rwx;
  u->mr[0] = Op_map_ram;
  u->mr[1] = fpage;
  u->br[0] = 0;
  u->br[1] = Rcv_window;
  u->br[2] = fpage;
  Q7::call(Q7::Cap(Pager_cap), q7_msgtag(Proto_pager, 2, 0, 0), u);
}

// Compares whole words, so "x:rw" does not make a module writable.
bool has_rw_argument(Text args)
{
  for (Word w = next_word(args); !w.word.empty(); w = next_word(w.rest))
    if (w.word.equals(":rw"))
      return true;
  return false;
}

struct File_system
{
  Name_space *ns;
  Dir_listing listing;
};

Name_space *make_directory(Object_pool *pool, Name_space *root, char const *name, char const *label)
{
  auto *ns = new (&Kiv_alloc::instance()) Name_space(pool, &Kiv_alloc::instance());
  pool->register_object(ns);
  *Q7::out << label << "[C:" << Q7::hex << (unsigned long)ns->obj_cap().cap() << "]\n" << Q7::dec;
  root->add_static(Text{ name, std::strlen(name) }, 0, ns);
  return ns;
}

Dataspace_static *make_file(Object_pool *pool, Addr start, Addr size, unsigned flags)
{
  auto *ds = new (&Kiv_alloc::instance())
    Dataspace_static(pool, start, size, flags, Min_order, 0, ~Addr(0));
  pool->register_object(ds);
  return ds;
}

// A name space without files gets no ".dirinfo", and its buffer is freed with the listing.
// Otherwise keep comes first: the dataspace lies directly over the buffer, which the listing's
// destructor would free under it.
void publish(Object_pool *pool, File_system &fs)
{
  Text const t = fs.listing.text();
  if (t.empty())
    return;
  fs.listing.keep();
  Dataspace *ds = make_file(pool, reinterpret_cast<Addr>(t.p), t.len, Listing_flags);
  fs.ns->add_static(Text{ ".dirinfo", 8 }, Entry::Own_copy, ds);
}

// Whether a module can become a file; the warning names it otherwise.
bool usable(Addr start, Addr end, Text name, unsigned index)
{
  // The first reason that applies is the one printed. A module with end equal to start passes.
  char const *why = nullptr;
  if (name.empty())
    why = "has no name";
  else if (end < start)
    why = "ends below its start";
  else if (start & Page_mask)
    why = "does not start on a page";
  if (!why)
    return true;
  if (dbg_warn.is_on())
    dbg_warn.printf("boot module %u '%.*s' %s: left out\n", index, int(name.len), name.p, why);
  return false;
}

}

// For "boot/nuv :rw" the word is "boot/nuv", the name "nuv" and the file writable. A backslash
// before a blank stays in the name, and a leading blank gives an empty name, which usable turns
// down.
Module_file module_file(Text cmdline)
{
  cmdline = cmdline.to_nul();
  std::size_t end = 0;
  while (end < cmdline.len && !(cmdline.p[end] == ' ' && (end == 0 || cmdline.p[end - 1] != '\\')))
    ++end;
  Text const word{ cmdline.p, end };
  std::size_t slash = word.len;
  while (slash && word.p[slash - 1] != '/')
    --slash;
  return { word.from(slash), has_rw_argument(cmdline.from(end)) };
}

Dir_listing::Dir_listing()
{
  _buf = reinterpret_cast<char *>(page_alloc().alloc(Step, Step));
  if (!_buf)
    throw Q7::Out_of_memory();
  _cap = Step;
}

Dir_listing::~Dir_listing()
{
  if (!_kept)
    page_alloc().free(reinterpret_cast<Addr>(_buf), _cap);
}

void Dir_listing::add(Text name)
{
  // Ten digits, the colon and the NUL take 12 bytes at most. For "nuv" the prefix is "3:", h is 2
  // and the line takes 2 + 3 + 1 = 6 bytes.
  char head[16];
  int const h = std::snprintf(head, sizeof(head), "%u:", unsigned(name.len));
  Addr const line = Addr(h) + name.len + 1;
  // A name longer than a page can take several rounds. The extra byte is for the NUL, which _len
  // does not count and the next line overwrites.
  while (line + 1 > _cap - _len)
    {
      Addr const bigger = _cap + Step;
      auto *b = reinterpret_cast<char *>(page_alloc().alloc(bigger, Step));
      if (!b)
        throw Q7::Out_of_memory();
      // The old buffer goes only after the new one is there and filled; if the allocation throws,
      // _buf and _cap still match for the destructor.
      std::memcpy(b, _buf, _len);
      page_alloc().free(reinterpret_cast<Addr>(_buf), _cap);
      _buf = b;
      _cap = bigger;
    }
  std::memcpy(_buf + _len, head, Addr(h));
  std::memcpy(_buf + _len + h, name.p, name.len);
  _len += line;
  _buf[_len - 1] = '\n';
  _buf[_len] = 0;
}

// Takes at each step the largest piece that is aligned to its size and ends within the range.
// [0x3000, 0x8fff] gives order 12 at 0x3000, order 14 at 0x4000 and order 12 at 0x8000.
void Memory_runs::split(Addr a, Addr b, Request r, void *ctx)
{
  std::uint64_t at = a & ~Addr(Page_mask);
  // With b at 0xffffffff the end is 0x100000000, which needs 64 bits; in 32 it would be 0 and
  // nothing would be requested.
  std::uint64_t const end = std::uint64_t(b) + 1;
  while (at < end)
    {
      unsigned k = Min_order;
      while (k < Max_order && !(at & ((std::uint64_t(1) << (k + 1)) - 1))
             && at + (std::uint64_t(1) << (k + 1)) <= end)
        ++k;
      r(Addr(at), k, ctx);
      at += std::uint64_t(1) << k;
    }
}

void Memory_runs::add(Addr start, Addr end)
{
  // Rounds up to the last byte of the module's last page: an end of 0x12345 gives 0x12fff, so a
  // module starting at 0x13000 continues the run.
  Addr const last = ((end + Page_mask) & ~Addr(Page_mask)) - 1;
  if (_end != 0 && start == _end + 1)
    _start = start < _start ? start : _start;
  else if (_start == 0xffffffff)
    _start = start;
  else
    {
      // A run made of nothing but an empty module has _end below _start: start and end 0x5000 give
      // _end 0x4fff. There is nothing to request then.
      if (_end >= _start)
        split(_start, _end, _request, _ctx);
      _start = start;
      _end = 0;
    }
  _end = last > _end ? last : _end;
}

void Memory_runs::finish()
{
  if (_start != 0xffffffff && _end >= _start)
    split(_start, _end, _request, _ctx);
  // Back to the state without a run, which add recognises by _start; a second finish requests
  // nothing.
  _start = 0xffffffff;
  _end = 0;
}

void build_boot_fs(Object_pool *pool, Name_space *root, Boot_memory const &mem, Addr record)
{
  File_system rom{ make_directory(pool, root, "rom", "KIV: rom name space cap -> "), {} };
  File_system rwfs{ make_directory(pool, root, "rwfs", "KIV: rwfs name space cap -> "), {} };
  Memory_runs runs(request_from_pager, nullptr);

  // Without a readable record the count is 0, and both name spaces still exist but stay empty.
  bool const have = record && mem.holds(record, Boot_info::Record_bytes);
  Addr const modules = have ? mem.word(record + Boot_info::Modules) : 0;
  unsigned const count = have ? mem.word(record + Boot_info::Module_count) : 0;
  for (unsigned i = 0; i < count; ++i)
    {
      Addr const m = modules + i * Boot_info::Module_bytes;
      if (!mem.holds(m, Boot_info::Module_bytes))
        break;
      unsigned const kind = mem.word(m) & Boot_info::Module_kind_mask;
      // These kinds become no files; 3 is the root task's own module, whose command line
      // root_cmdline reads.
      if (kind >= 1 && kind <= 3)
        continue;
      Addr const start = mem.word(m + 8), end = mem.word(m + 16);
      Addr const cmdline = mem.word(m + Boot_info::Module_cmdline);
      Module_file const f = module_file(cmdline ? mem.string_at(cmdline) : Text{});
      if (!usable(start, end, f.name, i))
        continue;
      // Comes after usable, since split would round an unaligned start down to its page. The run
      // covers whole pages, while the dataspace keeps the module's exact size.
      runs.add(start, end);
      File_system &fs = f.writable ? rwfs : rom;
      Dataspace *ds = make_file(pool, start, end - start, f.writable ? unsigned(Rwfs_flags) : unsigned(Rom_flags));
      fs.ns->add_static(f.name, f.writable ? unsigned(Rwfs_entry) : 0u, ds);
      fs.listing.add(f.name);
      *Q7::out << (f.writable ? "   RWFS" : "  ROMFS") << ": [" << Q7::hex << (unsigned long)start
               << "-" << (unsigned long)end << "] [C:" << (unsigned long)ds->obj_cap().cap() << "] "
               << Q7::dec;
      Q7::out->write(f.name.p, f.name.len);
      *Q7::out << "\n";
    }
  runs.finish();
  publish(pool, rom);
  publish(pool, rwfs);
}

Dataspace *root_ns_open(Name_space *root, Text path)
{
  if (dbg_fs.is_on())
    dbg_fs.printf("open file '%.*s' from root name space\n", int(path.len), path.p);
  // A path such as "rom" resolves to a name space, so the cast yields null for it.
  Entry *e = root->resolve(path);
  return e ? dynamic_cast<Dataspace *>(e->object()) : nullptr;
}

}
