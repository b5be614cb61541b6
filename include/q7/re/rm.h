#pragma once
// Client side of the region-map protocol (0x4005).

#include <stdint.h>

#include "q7/ipc.h"

namespace Vorq {

class Rm
{
public:
  enum : int { Protocol = 0x4005 };
  enum : unsigned { Max_name_len = 216 };

  struct Range
  {
    q7_umword_t start;
    q7_umword_t end;
  };

  explicit Rm(Q7::Cap cap) : _cap(cap) {}

  // Attaches size bytes of ds at offset; *start in: wish, out: where.
  // name_len counts the name's terminating zero.
  long attach(q7_umword_t *start, q7_umword_t size, q7_umword_t flags, Q7::Cap ds,
              uint64_t offset, unsigned char align, q7_umword_t ds_word, char const *name,
              q7_umword_t name_len, uint64_t name_offset) const;
  // attach with a plain name; maps the region at once when flags ask so.
  long attach_named(q7_umword_t *start, q7_umword_t size, q7_umword_t flags, Q7::Cap ds,
                    uint64_t offset, unsigned char align, Q7::Cap map_task, char const *name,
                    uint64_t name_offset) const;
  // Detaches the region at addr; with a valid task also unmaps it there.
  long detach(q7_umword_t addr, q7_umword_t size, Q7::Cap *ds, Q7::Cap task,
              q7_umword_t detach_flags) const;
  long find(q7_umword_t *addr, q7_umword_t *size, uint64_t *offset, q7_umword_t *flags,
            Q7::Cap *ds) const;
  long reserve_area(q7_umword_t *start, q7_umword_t size, q7_umword_t flags,
                    unsigned char align) const;
  long free_area(q7_umword_t addr) const;
  // The regions (areas) from addr on: n pairs left in the caller's message
  // registers, *ranges pointing at them; answers n.
  long get_regions(q7_umword_t addr, Range const **ranges) const;
  long get_areas(q7_umword_t addr, Range const **ranges) const;
  // The name of the region at addr into name (*len in: capacity, out:
  // bytes copied with the terminating zero) and its name offset.
  long get_info(q7_umword_t addr, char *name, q7_umword_t *len, uint64_t *offset) const;

private:
  long list(unsigned op, q7_umword_t addr, Range const **ranges) const;

  Q7::Cap _cap;
};

}

// Plain-function forms.
long vorq_rm_find(Q7::Cap rm, q7_umword_t *addr, q7_umword_t *size, uint64_t *offset,
                  q7_umword_t *flags, Q7::Cap *ds);
long vorq_rm_get_info(Q7::Cap rm, q7_umword_t addr, char *name, q7_umword_t capacity,
                      uint64_t *offset);
