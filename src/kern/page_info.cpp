/*
 * Each operation on a chain holds that bucket's lock alone, so work on different buckets doesn't
 * contend. Linking and memory are separate: remove only unlinks a record, and its caller then owns
 * it and hands it to free.
 */
#include "kern/page_info.h"

#include "kern/cpu_lock.h"
#include "kern/kmem_slab.h"
#include "types/static_object.h"

namespace {

Page_info::Table table;
Static_object<Kmem_slab> page_info_cache;

// Holds a bucket's lock with interrupts masked.
class Bucket_guard final
{
public:
  explicit Bucket_guard(Page_info::Table::Bucket &b) : _spin(b.lock) {}
  Bucket_guard(Bucket_guard const &) = delete;
  Bucket_guard &operator=(Bucket_guard const &) = delete;

private:
  // Declared before _spin, so interrupts are off before the lock is taken and stay off until it is
  // released; an interrupt on this CPU could otherwise spin on it forever.
  Cpu_lock_guard _irqs_off;
  Spin_lock_guard _spin;
};

}

Page_info::Table *page_info_table() { return &table; }

void Page_info::Table::clear_locks()
{
  for (Bucket &b : _b)
    b.lock.init();
}

void Page_info::init()
{
  table.clear_locks();
  page_info_cache.construct(sizeof(Page_info), 4, "fixed size");
}

Page_info *Page_info::alloc()
{
  return static_cast<Page_info *>(page_info_cache->alloc());
}

void Page_info::free(Page_info *p)
{
  page_info_cache->free(p);
}

void Page_info::insert(Table *t, Page_info *p)
{
  Table::Bucket &b = t->bucket(p->key);
  // Duplicate keys aren't checked: a second record hides the older one until it is removed.
  Bucket_guard g(b);
  p->next = b.head;
  b.head = p;
}

Page_info *Page_info::lookup(Table *t, Mword key)
{
  Table::Bucket &b = t->bucket(key);
  Bucket_guard g(b);
  for (Page_info *p = b.head; p; p = p->next)
    if (p->key == key)
      return p;
  return nullptr;
}

Page_info *Page_info::remove(Table *t, Mword key)
{
  Table::Bucket &b = t->bucket(key);
  Bucket_guard g(b);
  for (Page_info **link = &b.head; *link; link = &(*link)->next)
    if ((*link)->key == key)
      {
        Page_info *const p = *link;
        *link = p->next;
        return p;
      }
  return nullptr;
}
