#pragma once
// The trace buffer: a ring of 64-byte records that every CPU writes without
// a lock (trace points, IPC and page-fault logging, user programs through
// the debugger object) and the debugger reads back.

#include "kern/kmon_hooks.h"
#include "types/types.h"

struct Tbuf_formatter;

// Record types; kernel log events follow from Tbuf_dynentries on.
enum Tbuf_type : Unsigned8
{
  Tbuf_unused = 0,
  Tbuf_pf = 1,
  Tbuf_ipc = 2,
  Tbuf_ipc_res = 3,
  Tbuf_reserved = 4,
  Tbuf_ke = 5,
  Tbuf_ke_reg = 6,
  Tbuf_breakpoint = 7,
  Tbuf_ke_bin = 8,
  Tbuf_dynentries = 9,
  Tbuf_max = 32,
  Tbuf_type_mask = 0x7f,
  Tbuf_hidden = 0x80,   // hidden by the viewer's filter
};

enum : Unsigned32
{
  Tbuf_uncommitted = 1000,   // added to the number while the record is written
  Tbuf_payload_offset = 34,
  Tbuf_record_size = 64,
};

struct Tbuf_record
{
  Unsigned32 number;
  Unsigned32 ip;
  Unsigned64 tsc;
  Unsigned32 ctx;
  Unsigned32 pmc1;
  Unsigned32 pmc2;
  Unsigned32 kclock;
  Unsigned8 type;
  Unsigned8 cpu;
  Unsigned8 payload[30];

  // The value of type T at byte offset off of the record (a payload field).
  template<typename T> T get(unsigned off) const
  {
    T v;
    __builtin_memcpy(&v, reinterpret_cast<char const *>(this) + off, sizeof(T));
    return v;
  }
  template<typename T> void set(unsigned off, T v)
  {
    __builtin_memcpy(reinterpret_cast<char *>(this) + off, &v, sizeof(T));
  }
  Unsigned32 word(unsigned off) const { return get<Unsigned32>(off); }
  void set_word(unsigned off, Unsigned32 v) { set<Unsigned32>(off, v); }
  Unsigned8 kind() const { return type & Tbuf_type_mask; }
} __attribute__((aligned(8)));

static_assert(sizeof(Tbuf_record) == Tbuf_record_size);
static_assert(__builtin_offsetof(Tbuf_record, type) == 32);

// The ring's state. records and count are set once; counter counts the
// records reserved since the last clear (slot = counter & (count - 1)).
struct Tbuf_ring
{
  Tbuf_record *records;
  Unsigned32 count;
  Unsigned32 counter;
};

extern Tbuf_ring tbuf_ring;

// Whether the viewer's filter is on (records with Tbuf_hidden are skipped
// by the visible look-ups).
extern bool tbuf_filter_active;

typedef Unsigned64 (*Tbuf_time_reader)();
typedef void (*Tbuf_direct_print)(Tbuf_record const *r, char const *name);

// The four replaceable functions, in this order.
struct Tbuf_hooks
{
  Tbuf_direct_print direct_print;
  Tbuf_counter_reader counter1;
  Tbuf_counter_reader counter0;
  Tbuf_time_reader time;
};

extern Tbuf_hooks tbuf_hooks;

// Reserves the next record: its number (plus Tbuf_uncommitted), time stamp
// and counters filled. Never fails; a full ring overwrites its oldest.
Tbuf_record *tbuf_new_entry();

// Marks a filled record complete.
inline void tbuf_commit(Tbuf_record *r)
{
  __atomic_thread_fence(__ATOMIC_RELEASE);
  r->number -= Tbuf_uncommitted;
}

// Empties every slot and restarts the numbering.
void tbuf_clear();

// The number of records the ring holds now.
Unsigned32 tbuf_valid_count();
// Entry i counted from the newest (0), or null.
Tbuf_record *tbuf_entry_at(Unsigned32 i);
Unsigned32 tbuf_index_of(Tbuf_record const *r);
// As above, skipping hidden records while the filter is on.
Tbuf_record *tbuf_visible_entry_at(Unsigned32 i);
Unsigned32 tbuf_visible_index_of(Tbuf_record const *r);
// The (visible) index of the record numbered n, -1 when there is none,
// -2 when the filter hides it.
int tbuf_find_by_number(Unsigned32 n);
// Whether the record with this number is complete.
bool tbuf_committed(Unsigned32 number);

// The header of visible entry i; each pointer but number may be null. 0
// when there is no entry i.
int tbuf_read_entry(Unsigned32 i, Unsigned32 *number, Unsigned32 *kclock, Unsigned64 *tsc,
                    Unsigned32 *pmc1, Unsigned32 *pmc2, bool *committed);
int tbuf_read_ctx_ip(Unsigned32 i, Unsigned32 *ctx, Unsigned32 *ip);
// tsc of visible entry i minus that of the nearest older visible entry of
// the same CPU: 1, or 0 when there is none.
int tbuf_time_delta(Unsigned32 i, Signed64 *delta);
// Counter which (0 pmc1, 1 pmc2) of visible entry i minus that of i + 1.
int tbuf_counter_delta(Unsigned32 i, int which, Unsigned32 *delta);

// The pairing object of a fixed record type (types from
// Tbuf_dynentries on take the log event's formatter).
void tbuf_set_event_object(unsigned type, Tbuf_formatter const *f);
Tbuf_formatter const *tbuf_event_object(Unsigned8 type);
