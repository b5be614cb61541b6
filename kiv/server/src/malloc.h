#pragma once
// Small objects of 16 to 1024 bytes in 4-KiB pages, one size class per
// page. A page's header names its container, so a block is freed by its
// address alone, whichever container it came from.

#include <cstddef>
#include <cstdint>

#include "quota.h"

namespace Kiv {

class Malloc_container;

class Malloc_page
{
public:
  enum : unsigned
  {
    Size = 4096,
    Header = 12,
    Min_class = 4,
    Max_class = 10,
    No_block = 255,
  };

  // Lays out a fresh page for blocks of 2^size_class bytes.
  static Malloc_page *init(void *page, Malloc_container *owner, unsigned size_class);
  // The page that holds block.
  static Malloc_page *of(void const *block);

  void *alloc();
  void free(void *block);

  bool full() const { return _used == _capacity; }
  bool empty() const { return _used == 0; }
  unsigned size_class() const { return _class; }
  Malloc_container *owner() const { return _owner; }

  Malloc_page *next = nullptr;

private:
  char *base() { return reinterpret_cast<char *>(this); }
  char *block(unsigned i) { return base() + Size - (i + 1) * (1u << _class); }
  char *start_data() { return block(_capacity - 1); }
  char *end_data() { return base() + Size; }

  Malloc_container *_owner;
  std::uint8_t _class;
  std::uint8_t _capacity;
  std::uint8_t _first_free;
  std::uint8_t _used;
};

static_assert(sizeof(Malloc_page) == Malloc_page::Header);

class Malloc_container
{
public:
  // A block of at least size bytes aligned to alignment; null above 1024
  // bytes or when no page can be had.
  void *alloc(std::size_t size, std::size_t alignment = 8);
  // Gives block back to its page, when this container owns the page.
  void free(void *block);

  virtual ~Malloc_container() = default;

protected:
  virtual void *get_page();
  virtual void free_page(void *page);

private:
  friend class Malloc_page;
  void unlink(Malloc_page *p);

  Malloc_page *_pages = nullptr;
};

// A container whose pages are charged to a quota.
class Q_alloc : public Malloc_container
{
public:
  Q_alloc(Quota *parent, std::size_t limit) : _quota(parent, limit) {}
  Quota &quota() { return _quota; }

protected:
  void *get_page() override;
  void free_page(void *page) override;

private:
  Quota _quota;
};

// The container of the root task's own objects: no limit.
class Kiv_alloc : public Q_alloc
{
public:
  static Kiv_alloc &instance();

private:
  Kiv_alloc() : Q_alloc(nullptr, 0) {}
};

// Objects made on a client's behalf: from the quota allocator of the
// memory allocator that makes them, back to it by operator delete.
class Q_object
{
public:
  static void *operator new(std::size_t size, Malloc_container *from);
  static void operator delete(void *block);
  // Frees the block of a constructor that threw.
  static void operator delete(void *block, Malloc_container *from);
};

// Blocks above the small-object sizes: whole pages from the page
// allocator, behind a header that names a container of their own.
struct Large_blocks
{
  enum : std::size_t { Threshold = 1024, Header = 16 };

  // A block of size bytes, 16-aligned; null when the pages cannot be had.
  static void *alloc(std::size_t size);
  static bool owns(void const *block);
  static void free(void *block);
};

// Frees a block of any container; null does nothing.
void free_block(void *block);

}
