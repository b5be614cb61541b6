#pragma once
// Who owns a page of kernel memory that a task uses (its capability table's
// pages): a hash table of records keyed by page number, for the kernel
// debugger and the task teardown.

#include "kern/spin_lock.h"
#include "types/types.h"

class Page_info final
{
public:
  enum : unsigned
  {
    Num_buckets = 1024,
    Page_shift = 12,
  };

  // The page number of a kernel virtual address.
  static Mword key_of(Address virt) { return virt >> Page_shift; }

  // A record from the cache, or null.
  static Page_info *alloc();
  // Gives a record back to the cache.
  static void free(Page_info *p);

  class Table;

  // Pushes p at the head of its bucket.
  static void insert(Table *t, Page_info *p);
  // The first record with key, or null.
  static Page_info *lookup(Table *t, Mword key);
  // Unlinks and returns the first record with key, or null.
  static Page_info *remove(Table *t, Mword key);

  // Boot: clears the bucket locks and creates the record cache.
  static void init();

  Page_info *next;
  Mword key;          // page number of the page
  Address owner_slot; // the owner's object-space entry, low 8 bits clear
  void *owner;        // the owning task
  Mword unused[3];    // left for the debugger
};

class Page_info::Table final
{
public:
  struct Bucket
  {
    Page_info *head;
    Spin_lock_byte lock;
  };

  Bucket &bucket(Mword key) { return _b[key & (Num_buckets - 1)]; }
  void clear_locks();

private:
  Bucket _b[Num_buckets] = {};
};

// The kernel's table.
Page_info::Table *page_info_table();

static_assert(sizeof(Page_info) == 7 * sizeof(Mword), "a record is seven words");
