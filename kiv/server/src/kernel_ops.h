#pragma once
// The few kernel services the root task's objects use beside IPC: cache
// maintenance over its own addresses, revoking pages it handed out, and
// the answers every dispatcher shares.

#include "page_alloc.h"
#include "q7/ipc.h"

namespace Q7 {
class Epiface;
}

namespace Kiv {

enum Cache_op : unsigned
{
  Cache_clean = 0,       // data cache cleaned, instruction cache invalidated
  Cache_coherent = 3,    // the same, with a second instruction-cache pass
};

// Maintains the caches over [start, end) of the root task's addresses.
void cache_op(Cache_op op, Addr start, Addr end);

// Copied bytes become visible to instruction fetches too.
inline void make_coherent(Addr start, Addr end)
{
  cache_op(Cache_coherent, start, end);
  cache_op(Cache_clean, start, end);
}

enum : unsigned { Unmap_batch = 61 };  // flexpages beside the two header words of a message

// Revokes n (at most Unmap_batch) memory flexpages from every task that
// received them from the root task; the root task keeps them.
void unmap_from_clients(q7_umword_t const *fpages, unsigned n, q7_utcb *u);

inline q7_msgtag_t answer(long label, unsigned words = 0, unsigned items = 0)
{
  return q7_msgtag(int(label), words, items, 0);
}

// Whether a request holds more than the message registers can.
inline bool overlong(q7_msgtag_t tag)
{
  return q7_msgtag_words(tag) + 2 * q7_msgtag_items(tag) > Q7_UTCB_MR_COUNT;
}

// The received item behind the words, when the request has one.
struct Rcv_item
{
  q7_umword_t control = 0;
  q7_umword_t value = 0;
  bool present = false;

  enum : q7_umword_t
  {
    Kind_mask = 0x3e,
    Local_object = 0x3c,     // a gate of the root task's own: value is its label
    Cap_received = 0x38,     // a capability arrived in the receive slot
  };

  bool local_object() const { return present && (control & Kind_mask) == Local_object && value >= 4; }
  Q7::Epiface *object() const;
};

Rcv_item received_item(q7_msgtag_t tag, q7_utcb const *u);

// Only the clients' capabilities keep the gate c alive from now on. While
// the root task's own capability is the gate's only one the kernel keeps
// it: a gate handed out by a reply drops it once the reply went.
void drop_own_reference(Q7::Cap c, q7_utcb *u);
void drop_own_reference_after_reply(Q7::Cap c);
// The gate whose reference waits for the reply (taken once), or none.
Q7::Cap take_reference_to_drop();

// Tells the kernel debugger that task_item (a capability item's second
// word) runs the image name at base; a name the message cannot hold is
// not sent.
void add_debugger_image(q7_umword_t task_item, Addr base, char const *name, q7_utcb *u);

}
