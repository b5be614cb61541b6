/*
 * Hands out small blocks from pages cut into equal power-of-two pieces, and larger ones as runs of
 * whole pages. A container searches its page list for a matching page with room and fetches a new
 * page if there is none; a page whose last block is freed leaves the list and goes back through
 * its owner. Rounding a block's address down to its page finds the header that tells both kinds
 * apart, so pages must be aligned to their size.
 */
#include "malloc.h"

#include "kiv_assert.h"
#include "page_alloc.h"
#include "q7/dbg.h"
#include "q7/runtime_error.h"

namespace Kiv {

namespace {

Vorq::Dbg const wrong_allocator{ 1, "KIV", nullptr };

unsigned size_class(std::size_t size, std::size_t alignment)
{
  // Taking the larger of the two lets one class serve both: 24 bytes aligned to 64 need a 64-byte
  // block. A result of 0 means no class is large enough.
  std::size_t const need = size > alignment ? size : alignment;
  for (unsigned s = Malloc_page::Min_class; s <= Malloc_page::Max_class; ++s)
    if ((std::size_t(1) << s) >= need)
      return s;
  return 0;
}

}

Malloc_page *Malloc_page::init(void *page, Malloc_container *owner, unsigned size_class)
{
  auto *p = static_cast<Malloc_page *>(page);
  p->next = nullptr;
  p->_owner = owner;
  p->_class = std::uint8_t(size_class);
  p->_capacity = std::uint8_t((Size - Header) >> size_class);
  p->_first_free = 0;
  p->_used = 0;
  // The free list lives in the blocks: the first byte of each free one holds the next one's index.
  // Three blocks start as 1, 2, No_block, so an index must fit in one byte.
  for (unsigned i = 0; i < p->_capacity; ++i)
    *p->block(i) = char(i + 1 < p->_capacity ? i + 1 : unsigned(No_block));
  return p;
}

Malloc_page *Malloc_page::of(void const *block)
{
  return reinterpret_cast<Malloc_page *>(reinterpret_cast<Addr>(block) & ~Addr(Size - 1));
}

void *Malloc_page::alloc()
{
  // The page must not be full. The next index has to be read now, since the block's user will
  // overwrite it.
  char *b = block(_first_free);
  _first_free = std::uint8_t(*b);
  ++_used;
  return b;
}

void Malloc_page::free(void *p)
{
  char *block = static_cast<char *>(p);
  KIV_ASSERT("kiv/server/src/malloc", block >= start_data() && block < end_data());
  // Blocks are numbered back from the end of the data: with 32-byte blocks, one starting 96 bytes
  // before the end has index (96 >> 5) - 1 = 2.
  unsigned const i = unsigned(((end_data() - block) >> _class) - 1);
  *block = char(_first_free);
  _first_free = std::uint8_t(i);
  if (--_used == 0)
    {
      // Unlinking comes first because it reads the page's next pointer; after free_page the page
      // must not be touched.
      _owner->unlink(this);
      _owner->free_page(this);
    }
}

void *Malloc_container::alloc(std::size_t size, std::size_t alignment)
{
  unsigned const s = size_class(size, alignment);
  if (!s)
    return nullptr;
  Malloc_page *p = _pages;
  while (p && (p->size_class() != s || p->full()))
    p = p->next;
  if (!p)
    {
      void *page = get_page();
      if (!page)
        return nullptr;
      p = Malloc_page::init(page, this, s);
      p->next = _pages;
      _pages = p;
    }
  return p->alloc();
}

void Malloc_container::free(void *block)
{
  Malloc_page *p = Malloc_page::of(block);
  if (p->owner() != this)
    {
      if (wrong_allocator.is_on())
        wrong_allocator.printf("WARNING: free called on wrong allocator.\n");
      return;
    }
  p->free(block);
}

void Malloc_container::unlink(Malloc_page *p)
{
  for (Malloc_page **at = &_pages; *at; at = &(*at)->next)
    if (*at == p)
      {
        *at = p->next;
        return;
      }
}

void *Malloc_container::get_page()
{
  return reinterpret_cast<void *>(page_alloc().alloc(Malloc_page::Size, Malloc_page::Size));
}

void Malloc_container::free_page(void *page)
{
  page_alloc().free(reinterpret_cast<Addr>(page), Malloc_page::Size);
}

void *Q_alloc::get_page()
{
  // The quota is charged before the page is taken and uncharged if none is to be had, so it
  // matches the pages held.
  if (!_quota.charge_page())
    return nullptr;
  void *page = Malloc_container::get_page();
  if (!page)
    _quota.uncharge_page();
  return page;
}

void Q_alloc::free_page(void *page)
{
  Malloc_container::free_page(page);
  _quota.uncharge_page();
}

Kiv_alloc &Kiv_alloc::instance()
{
  static Kiv_alloc a;
  return a;
}

namespace {

// Stands in a large block's header where a page names its container.
Malloc_container large_owner;

// owner must lie where Malloc_page keeps its own, because owns reads it before the kind of page is
// known.
struct Large_header
{
  void *unused;
  Malloc_container *owner;
  Addr bytes;
  Addr pad;
};

static_assert(sizeof(Large_header) == Large_blocks::Header);

Large_header *large_header(void const *block)
{
  return reinterpret_cast<Large_header *>(Malloc_page::of(block));
}

}

void *Large_blocks::alloc(std::size_t size)
{
  // Checked first so that the rounding below cannot wrap. With a 32-byte header and 4096-byte
  // pages, 5000 bytes become 8192.
  if (size > ~Addr(0) - Header - Malloc_page::Size)
    return nullptr;
  Addr const bytes = (size + Header + Malloc_page::Size - 1) & ~Addr(Malloc_page::Size - 1);
  Addr const page = page_alloc().alloc(bytes, Malloc_page::Size);
  if (!page)
    return nullptr;
  auto *h = reinterpret_cast<Large_header *>(page);
  *h = Large_header{ nullptr, &large_owner, bytes, 0 };
  return reinterpret_cast<char *>(page) + Header;
}

bool Large_blocks::owns(void const *block)
{
  return large_header(block)->owner == &large_owner;
}

void Large_blocks::free(void *block)
{
  Large_header *h = large_header(block);
  page_alloc().free(reinterpret_cast<Addr>(h), h->bytes);
}

void free_block(void *block)
{
  if (!block)
    return;
  if (Large_blocks::owns(block))
    Large_blocks::free(block);
  else
    Malloc_page::of(block)->owner()->free(block);
}

void *Q_object::operator new(std::size_t size, Malloc_container *from)
{
  void *p = from->alloc(size);
  if (!p)
    throw Q7::Out_of_memory();
  return p;
}

void Q_object::operator delete(void *block)
{
  free_block(block);
}

// The language calls this form when a constructor throws after the matching operator new, so the
// block is not lost. The page header names the owner, which leaves the container argument unused.
void Q_object::operator delete(void *block, Malloc_container *)
{
  free_block(block);
}

}
