// The trace buffer's memory: a status page and the ring, in pages of their
// own at fixed kernel addresses.

#include "kmon/tbuf_init.h"

#include "kern/assert.h"
#include "kern/kmem_map_page.h"
#include "kern/koptions.h"
#include "kern/panic.h"
#include "kmon/tbuf.h"
#include "kmon/tbuf_event_counters.h"
#include "kmon/tbuf_size.h"

namespace {

enum : Address
{
  Status_page = 0xea000000,
  Ring = 0xea800000,
};

enum : Mword { Page = 0x1000, Status_words_zeroed = 3 };   // the event counters follow

bool initialised;

Mword map_ring(Mword bytes)
{
  assert_text(!(bytes & (Page - 1)), "Pg::aligned(size)");
  if (!kmem_map_page(Status_page, true))
    panic("kmon_tbuf: alloc status page at %p failed", reinterpret_cast<void *>(Status_page));
  return kmem_map_pages(Ring, bytes);
}

Unsigned32 requested_entries()
{
  Koptions::Options const *o = Koptions::o();
  return (o->flags & Koptions::F_tbuf_entries) ? o->tbuf_entries : Tbuf_default_entries;
}

}

void tbuf_init()
{
  if (initialised)
    return;
  initialised = true;
  Tbuf_size s = tbuf_size_ring(requested_entries(), map_ring);
  if (s.error == Tbuf_too_many_entries)
    panic("Cannot allocate more than %u entries for tracebuffer.\n", s.entries);
  if (s.error == Tbuf_no_memory)
    panic("Could not allocate trace buffer memory entries=%u: got %u/%u KiB.\n", s.entries,
          unsigned(s.got >> 10), unsigned(s.wanted >> 10));
  auto status = reinterpret_cast<Unsigned32 *>(Status_page);
  for (unsigned i = 0; i < Status_words_zeroed; ++i)
    status[i] = 0;
  tbuf_event_counter_words = status + Status_words_zeroed;
  tbuf_ring.records = reinterpret_cast<Tbuf_record *>(Ring);
  tbuf_ring.count = s.entries;
  // No slot is read before it is written but the last, which tells a ring
  // that has wrapped: emptying the others would cost the boot their pages.
  tbuf_ring.records[s.entries - 1].type = Tbuf_unused;
  tbuf_ring.counter = 0;
}
