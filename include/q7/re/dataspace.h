#pragma once
// Client side of the dataspace protocol (0x4000).

#include <stdint.h>

#include "q7/ipc.h"

namespace Vorq {

class Dataspace
{
public:
  enum : int { Protocol = 0x4000 };

  explicit Dataspace(Q7::Cap cap) : _cap(cap) {}

  // Maps the page(s) at offset into the 2^*order window around local_addr
  // (of map_task when valid); *order out: the order that was mapped.
  // Inline: a loader's page fault waits for it, and its callers' constant
  // task and order fold away.
  long map(uint64_t offset, unsigned *order, q7_umword_t flags, q7_umword_t local_addr,
           Q7::Cap map_task) const
  {
    q7_umword_t const mask = q7_umword_t((uint64_t(1) << *order) - 1);
    q7_utcb *u = q7_current_utcb();
    u->mr[0] = Op_map;
    u->mr[1] = 0;
    u->mr[2] = q7_umword_t(offset);
    u->mr[3] = q7_umword_t(offset >> 32);
    u->mr[4] = local_addr & mask;
    u->mr[5] = 0;
    u->mr[6] = flags;
    u->br[0] = 0;
    u->br[1] = Rcv_window | (map_task.is_valid() ? unsigned(Rcv_window_task) : 0);
    u->br[2] = q7_mem_fpage(local_addr & ~mask, *order, 0);
    unsigned end = 3;
    if (map_task.is_valid())
      u->br[end++] = map_task.cap();
    u->br[end] = 0;

    q7_msgtag_t r = Q7::call(_cap, q7_msgtag(Protocol, Map_words, 0, 0), u).tag;
    if (long e = Q7::reply_failure(r, u))
      return e;
    if (!q7_msgtag_items(r))
      return Q7::Err_msg_too_short;
    long result = Q7::reply_result(r, 0);
    if (result < 0)
      return result;
    // The delivered item carries the order of what was mapped in bits 6-11.
    q7_umword_t item = u->mr[q7_msgtag_words(r)];
    *order = (item >> Q7_FPAGE_ORDER_SHIFT) & Q7_FPAGE_ORDER_MASK;
    return result;
  }
  // Maps [start, end) from offset in the largest blocks that fit.
  long map_region(uint64_t offset, q7_umword_t flags, uint64_t start, uint64_t end,
                  Q7::Cap map_task) const;
  // The size, 0 on any failure.
  uint64_t size() const;
  long copy_in(uint64_t dst_offset, Q7::Cap src, uint64_t src_offset, uint64_t size) const;
  // Zeroes [offset, offset + size).
  long clear(uint64_t offset, uint64_t size) const;
  long allocate(uint64_t offset, uint64_t size) const;

private:
  enum : unsigned
  {
    Op_map = 0,
    Map_words = 7,
    Rcv_window = 0x8,        // BR1: a memory receive window follows
    Rcv_window_task = 0x1,   // ... and then the task the mapping goes into
  };

  Q7::Cap _cap;
};

}
