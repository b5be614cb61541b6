/*
 * Keeps a dataspace as page entries that are filled on demand: one word inside the object, a
 * single table or two levels, chosen by size in create(). Requests for memory run through
 * address(), which finds or makes the entry, gives a writer its own copy of a shared page,
 * supplies a zeroed page where none is present and cleans the cache where the receiver would miss
 * cached bytes. Copying can put the same page into two tables, with its holders counted in the
 * page array. The page is freed with its last reference, while quota is charged per entry.
 */
#include "dataspace_noncont.h"
#include "error_codes.h"

#include <cstring>

#include "charged_new.h"
#include "kernel_ops.h"
#include "kiv_assert.h"
#include "pages.h"
#include "q7/runtime_error.h"
#include "zero_memory.h"

namespace Kiv {

namespace {

enum : Addr
{
  Page_mask = 0xfff,
  Small_max = 0x400000,
  Entries_per_table = 1024,
  Table_unit = 1024,
};

using Page = Dataspace_noncont::Page;

Addr page_of(Page e) { return e & ~Addr(Page_mask); }

// Whether a page handed out with these rights reads other bytes than the
// root task's cached writes: as instructions, or through a mapping of
// another caching mode than the root task's own.
bool sees_memory_only(unsigned rights, unsigned ds_flags)
{
  // The numerically larger mode wins: 0x10 asked of a 0x20 dataspace gives attribute 0x10, so the
  // page needs cleaning; 0 with 0 gives none.
  unsigned const asked = rights & Dataspace::Cache_mode, own = ds_flags & Dataspace::Cache_mode;
  return (rights & Dataspace::Execute) || memory_attribute(asked > own ? asked : own) != 0;
}

// A fresh page (a is 4-KiB aligned), 1 KiB a round of thirteen-word
// stores, the page's alignment ending the loop (bits 10 and 11 of the
// address are clear again): with no register for the end, three more
// words a store than the rounds of the tables.
[[gnu::noinline]] void zero_page(Addr a)
{
#ifdef __arm__
  // Thirteen zero words, which one load puts into the registers of the
  // stores.
  static constexpr Addr thirteen_zeros[13] = {};
  register Addr p asm("r0") = a;
  register Addr zeros asm("r1") = reinterpret_cast<Addr>(thirteen_zeros);
  // A round is 19 * 13 + 9 = 256 words, exactly 1 KiB, so four rounds bring the address to the
  // next 4-KiB boundary.
  asm volatile("ldmia r1, {r1-r12, lr}\n"
               "1:\n\t.rept 19\n\tstmia %[p]!, {r1-r12, lr}\n\t.endr\n\t"
               "stmia %[p]!, {r1-r9}\n\t"
               "tst %[p], #0xc00\n\tbne 1b"
               : [p] "+r"(p), "+r"(zeros)
               :
               : "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "lr",
                 "memory", "cc");
#else
  std::memset(reinterpret_cast<void *>(a), 0, Dataspace_noncont::Page_size);
#endif
}
bool present(Page e) { return e >= Dataspace_noncont::Present; }
Addr pages_in(Addr size) { return (size + Page_mask) / Dataspace_noncont::Page_size; }
Addr table_size(Addr entries) { return (entries * sizeof(Page) + Table_unit - 1) & ~(Table_unit - 1); }

static_assert(Addr(Table_unit) % Addr(Zero_round) == 0 && Addr(Dataspace_noncont::Page_size) % Addr(Zero_round) == 0);

template<typename T>
T smallest(T a, T b)
{
  return a < b ? a : b;
}

class Mem_one_page : public Dataspace_noncont
{
public:
  Mem_one_page(Object_pool *pool, Quota *q, Addr size, Addr min, Addr max, unsigned flags,
               Server_object *behind)
  : Dataspace_noncont(pool, q, size, min, max, flags, behind)
  {}
  // Each kind frees its pages in its own destructor, because find_page is virtual and the base
  // destructor could no longer reach the entries.
  ~Mem_one_page() override { free_all_pages(); }

  Page &find_page(Addr) override { return _entry; }
  Page &alloc_page(Addr) override { return _entry; }
  Kind kind() const override { return One_page; }

private:
  Page _entry = 0;
};

class Mem_small : public Dataspace_noncont
{
public:
  Mem_small(Object_pool *pool, Quota *q, Addr size, Addr min, Addr max, unsigned flags,
            Server_object *behind)
  : Dataspace_noncont(pool, q, size, min, max, flags, behind)
  {
    _table = reinterpret_cast<Page *>(new_table(table_size(pages_in(size)), Table_unit));
  }
  ~Mem_small() override
  {
    // Pages go first, since their addresses are read from the table.
    free_all_pages();
    drop_table(reinterpret_cast<Addr>(_table), table_size(pages_in(_size)));
  }

  Page &find_page(Addr offset) override { return _table[offset / Page_size]; }
  Page &alloc_page(Addr offset) override { return _table[offset / Page_size]; }
  Kind kind() const override { return Small; }

private:
  Page *_table;
};

class Mem_big : public Dataspace_noncont
{
public:
  Mem_big(Object_pool *pool, Quota *q, Addr size, Addr min, Addr max, unsigned flags,
          Server_object *behind)
  : Dataspace_noncont(pool, q, size, min, max, flags, behind)
  {
    _first = reinterpret_cast<Page *>(new_table(first_bytes(), Table_unit));
  }
  ~Mem_big() override
  {
    free_all_pages();
    for (Addr i = 0; i < first_entries(); ++i)
      if (present(_first[i]))
        {
          drop_table(page_of(_first[i]), Page_size);
          _first[i] = 0;
        }
    drop_table(reinterpret_cast<Addr>(_first), first_bytes());
  }

  Page &find_page(Addr offset) override
  {
    // Offset 0xc03000 is page 3075: first-level entry 3, second-level entry 3.
    Page const second = _first[index(offset) / Entries_per_table];
    if (!present(second))
      {
        // Reset on each miss because _empty is shared by all big dataspaces and handed out by
        // writable reference; callers may store nothing but 0 in it.
        _empty = 0;
        return _empty;
      }
    return reinterpret_cast<Page *>(page_of(second))[index(offset) % Entries_per_table];
  }

  Page &alloc_page(Addr offset) override
  {
    Page &second = _first[index(offset) / Entries_per_table];
    if (!present(second))
      {
        // Page alignment leaves the low 12 bits clear, so page_of gives back the table's address.
        // The table stays until the destructor, even when all its pages have been freed.
        Addr const a = new_table(Page_size, Page_size);
        KIV_ASSERT("kiv/server/src/dataspace_noncont", (a & 0xfff) == 0);
        second = a;
      }
    return reinterpret_cast<Page *>(page_of(second))[index(offset) % Entries_per_table];
  }

  Kind kind() const override { return Big; }

private:
  static Addr index(Addr offset) { return offset / Page_size; }
  Addr first_entries() const { return (pages_in(_size) + Entries_per_table - 1) / Entries_per_table; }
  Addr first_bytes() const { return table_size(first_entries()); }

  Page *_first;
  static Page _empty;   // the entry of every page whose second level is absent
};

Page Mem_big::_empty = 0;

template<typename T, typename... A>
T *make(Malloc_container *from, bool for_client, A... args)
{
  return for_client ? new_charged<T>(from, args...) : new (from) T(args...);
}

}

Dataspace_noncont *Dataspace_noncont::create(Malloc_container *from, Quota *quota,
                                             Object_pool *pool, Addr size, Addr range_min,
                                             Addr range_max, unsigned flags,
                                             Server_object *behind, bool for_client)
{
  if (size <= Page_size)
    return make<Mem_one_page>(from, for_client, pool, quota, size, range_min, range_max, flags,
                              behind);
  if (size <= Small_max)
    return make<Mem_small>(from, for_client, pool, quota, size, range_min, range_max, flags, behind);
  return make<Mem_big>(from, for_client, pool, quota, size, range_min, range_max, flags, behind);
}

Dataspace_noncont::Dataspace_noncont(Object_pool *pool, Quota *quota, Addr size, Addr range_min,
                                     Addr range_max, unsigned flags, Server_object *behind)
: Dataspace(pool, size, flags | Cow, 12, range_min, range_max, behind), _quota(quota)
{}

Addr Dataspace_noncont::new_table(Addr bytes, Addr align)
{
  if (!_quota->charge(bytes))
    throw Q7::Out_of_memory();
  Addr const a = page_alloc().alloc(bytes, align, _range_min, _range_max);
  if (!a)
    {
      _quota->uncharge(bytes);
      throw Q7::Out_of_memory();
    }
  zero_rounds(a, bytes);
  _table_bytes += bytes;
  return a;
}

void Dataspace_noncont::drop_table(Addr table, Addr bytes)
{
  page_alloc().free(table, bytes);
  _quota->uncharge(bytes);
  _table_bytes -= bytes;
}

void Dataspace_noncont::free_all_pages()
{
  for (std::uint64_t off = 0; off < rounded_size(); off += Page_size)
    free_page(find_page(Addr(off)));
}

void Dataspace_noncont::unmap_page(Page e, bool write_only)
{
  if (!present(e))
    return;
  // The 12 is the order of a 4-KiB flexpage. With write_only the clients keep their other rights
  // to the page and lose only writing.
  q7_umword_t const fpage = page_of(e) | (12 << 6) | Q7_FPAGE_MEMORY | (write_only ? Write : Rights & 7);
  unmap_from_clients(&fpage, 1, q7_current_utcb());
}

void Dataspace_noncont::free_page(Page &e)
{
  if (!present(e))
    {
      e = 0;
      return;
    }
  // Clients lose the page before it can return to the allocator and be given to someone else.
  unmap_page(e, false);
  if (page_ref_add(page_of(e), -1) == 0)
    page_alloc().free(page_of(e), Page_size);
  // The charge belongs to the entry, so it is returned even if other holders keep the page.
  _quota->uncharge_page();
  e = 0;
}

Addr Dataspace_noncont::take_page()
{
  Addr const a = page_alloc().alloc_page(_range_min, _range_max);
  if (!a)
    throw Q7::Out_of_memory();
  page_ref_add(a, 1);
  return a;
}

Fpage_answer Dataspace_noncont::address(Addr offset, unsigned flags, Addr, Addr, Addr)
{
  if (!within(offset))
    return { std::uint32_t(Err_range), Fpage_answer::Failed };
  Page &p = alloc_page(offset);
  // Rights are cut to what the dataspace grants, while the caching bits of the request pass
  // through for the check below.
  unsigned const rights = ((_flags & Rights) | Cache_mode) & flags;
  if ((rights & Write) && present(p) && (p & Shared))
    {
      Addr const old = page_of(p);
      // With no other holder left, the page is taken over without a copy. Pages of a static source
      // built with Cow keep the reference from its constructor, so they do not drop to 1 here and
      // are copied instead.
      if (Pages::ref_count(reinterpret_cast<void *>(old)) == 1)
        p = old | (p & Unclean);
      else
        {
          // The entry keeps the page's charge: the copy costs no more.
          Addr const copy = take_page();
          std::memcpy(reinterpret_cast<void *>(copy), reinterpret_cast<void const *>(old), Page_size);
          // Clients that mapped the old page would otherwise go on reading it while writes went to
          // the copy. The count was above 1, so the decrement below does not drop the last
          // reference.
          unmap_page(p, false);
          page_ref_add(old, -1);
          p = copy | Unclean;
        }
    }
  if (!present(p))
    {
      if (!_quota->charge_page())
        throw Q7::Out_of_memory();
      Addr a;
      try
        {
          a = take_page();
        }
      catch (...)
        {
          // No entry records the page yet, so nothing else would return this charge.
          _quota->uncharge_page();
          throw;
        }
      zero_page(a);
      p = a | Unclean;
    }
  if ((p & Unclean) && sees_memory_only(rights, _flags))
    {
      cache_op(Cache_clean, page_of(p), page_of(p) + Page_size);
      p &= ~Unclean;
    }
  return { std::uint32_t((rights & Rights) | Q7_FPAGE_MEMORY | (12 << 6) | page_of(p)),
           std::uint32_t(offset & Page_mask) };
}

long Dataspace_noncont::copy_address(Addr offset, Access access, Addr *addr, Addr *size)
{
  Fpage_answer const a = address(offset, access, 0, 0, ~Addr(0));
  if (!a.ok())
    return Err_range;
  *addr = a.base() + a.word1;
  *size = Page_size - a.word1;
  return 0;
}

long Dataspace_noncont::allocate(Addr offset, Addr size, unsigned label_rights)
{
  if (offset >= _size || size > _size - offset)
    return Err_range;
  // Without bit 0 in label_rights the Write flag is dropped, so shared pages stay shared instead
  // of being copied.
  unsigned const keep = label_rights & 1 ? Rights : Rights & ~unsigned(Write);
  unsigned const flags = (_flags & keep) | Cache_mode;
  Addr const end = offset + size;
  for (std::uint64_t p = offset & ~Addr(Page_mask); p < end; p += Page_size)
    {
      Fpage_answer const a = address(Addr(p), flags, 0, 0, ~Addr(0));
      if (!a.ok())
        return long(std::int32_t(a.word0));
    }
  return 0;
}

// n must not reach past the page that holds offset, since one address() call covers only that
// page.
void Dataspace_noncont::zero_part(Addr offset, Addr n)
{
  Fpage_answer const a = address(offset, Rights, 0, 0, ~Addr(0));
  if (!a.ok())
    return;
  Addr const at = a.base() + a.word1;
  std::memset(reinterpret_cast<void *>(at), 0, n);
  cache_op(Cache_clean, at, at + n);
}

long Dataspace_noncont::clear(Addr offset, Addr size)
{
  std::uint64_t const end = rounded_size();
  if (offset >= end)
    return Err_range;
  Addr n = smallest(Addr(end - offset), size);
  if (Addr const in_page = offset & Page_mask)
    {
      Addr const c = smallest(Page_size - in_page, n);
      zero_part(offset, c);
      offset += c;
      n -= c;
    }
  // Whole pages are dropped, not zeroed: the next touch supplies a zeroed one, and their charge is
  // returned meanwhile. Clearing 0x2000 bytes from 0x1800 zeroes 0x800, frees page 0x2000 and
  // zeroes 0x800 at 0x3000.
  for (; n >= Page_size; offset += Page_size, n -= Page_size)
    free_page(find_page(offset));
  if (n)
    zero_part(offset, n);
  return 0;
}

template <typename SHARE_PAGE>
long Dataspace_noncont::share_range(Addr dst_offset, Dataspace *src, Addr src_offset, Addr size,
                                    SHARE_PAGE share_page)
{
  if (dst_offset >= _size || src_offset >= src->rounded_size())
    return 0;
  Addr const n = smallest(smallest(size, _size - dst_offset), Addr(src->rounded_size() - src_offset));
  Addr left = n;
  if (Addr const in_page = dst_offset & Page_mask)
    {
      Addr const h = smallest(Page_size - in_page, left);
      byte_copy(dst_offset, src, src_offset, h);
      dst_offset += h;
      src_offset += h;
      left -= h;
    }
  // After the head both offsets are page-aligned, because the callers insist on equal offsets
  // within the page. A false answer leaves this page and the rest to the byte copy.
  for (; left >= Page_size; dst_offset += Page_size, src_offset += Page_size, left -= Page_size)
    if (!share_page(dst_offset, src_offset))
      break;
  if (left)
    byte_copy(dst_offset, src, src_offset, left);
  return long(n);
}

long Dataspace_noncont::share_pages(Addr dst_offset, Dataspace_noncont *src, Addr src_offset,
                                    Addr size)
{
  // 0x1234 and 0x5234 share the in-page offset 0x234 and line up; 0x1234 and 0x5200 do not.
  if (!src || ((dst_offset ^ src_offset) & Page_mask))
    return -1;
  return share_range(dst_offset, src, src_offset, size, [&](Addr dst, Addr src_at) {
    Page &s = src->find_page(src_at);
    bool const has = present(s);
    // A hole in the source becomes a hole in the target, which needs no table and reads as zeroes.
    Page &d = has ? alloc_page(dst) : find_page(dst);
    free_page(d);
    if (!has)
      return true;
    if (!_quota->charge_page())
      throw Q7::Out_of_memory();
    page_ref_add(page_of(s), 1);
    // Losing write rights makes the source's clients ask again before writing, and address() then
    // copies. A page already marked went through this when it was first shared.
    if (!(s & Shared))
      {
        unmap_page(s, true);
        s |= Shared;
      }
    d = s;
    return true;
  });
}

long Dataspace_noncont::share_static(Addr dst_offset, Dataspace *src, Addr src_offset, Addr size)
{
  if (page_size() > src->page_size() || ((dst_offset ^ src_offset) & Page_mask))
    return -1;
  return share_range(dst_offset, src, src_offset, size, [&](Addr dst, Addr src_at) {
    Fpage_answer const r = src->address(src_at, Read, 0, 0, ~Addr(0));
    if (!r.ok())
      return false;
    // The flexpage may be larger than 4 KiB: base 0x100000 with word1 0x3000 gives page 0x103000.
    Addr const page = (r.base() + r.word1) & ~Addr(Page_mask);
    Page &d = alloc_page(dst);
    free_page(d);
    if (!_quota->charge_page())
      throw Q7::Out_of_memory();
    page_ref_add(page, 1);
    // Marked shared from the start, so a write through this dataspace copies first. No source
    // mapping is revoked here, so the source's clients must not hold write access.
    d = page | Shared;
    return true;
  });
}

}
