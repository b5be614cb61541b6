// The heap ring and the fake time stamp.

#include "ring_fixture.h"

#include "kmon/tbuf_clock.h"

Unsigned64 fake_clock;

Unsigned64 tbuf_read_clock() { return fake_clock; }

void Ring::use(Unsigned32 count)
{
  storage.assign(count, Tbuf_record{});
  for (auto &r : storage)
    r.type = 0x55;   // what a fresh page may hold
  tbuf_ring.records = storage.data();
  tbuf_ring.count = count;
  tbuf_clear();
}

Tbuf_record *Ring::write(Unsigned8 type, Unsigned8 cpu)
{
  Tbuf_record *r = tbuf_new_entry();
  r->type = type;
  r->cpu = cpu;
  tbuf_commit(r);
  return r;
}

void Ring::TearDown()
{
  tbuf_filter_active = false;
  tbuf_ring = Tbuf_ring{};
}
