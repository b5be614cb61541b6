#pragma once
// The region-map protocol's requests as the server reads them: every
// length and the attach request's name are checked here, before the map
// is asked anything.

#include <stdint.h>

#include "q7/ipc.h"

namespace Vorq::Util {

enum Rm_op : q7_umword_t
{
  Rm_attach = 0,
  Rm_detach = 1,
  Rm_find = 2,
  Rm_reserve_area = 3,
  Rm_free_area = 4,
  Rm_get_regions = 5,
  Rm_get_areas = 6,
  Rm_get_info = 7,
};

enum : long
{
  Err_rm_nosys = -38,
  Err_rm_inval = -22,
};

enum : unsigned { Rm_page_size = 4096 };

struct Rm_attach_args
{
  q7_umword_t start;          // rounded down to a page
  q7_umword_t size;           // rounded up to pages; 0 when that wraps
  q7_umword_t flags;
  uint64_t offset;
  unsigned char align;
  q7_umword_t client_cap;
  char const *name;
  unsigned name_len;          // with the forced terminating zero
  uint64_t name_offset;
  unsigned items;
  q7_umword_t item[2];        // the first item's words when items > 0
};

// -1001 for a request that passes the message registers or is shorter than
// its opcode needs, -38 for an unknown opcode; 0 when it may be read.
long rm_check_request(q7_msgtag_t tag, q7_utcb const *u);

// The attach request's fields; -1001 for a name length that lies. Forces a
// zero into the name's last byte.
long rm_decode_attach(q7_msgtag_t tag, q7_utcb *u, Rm_attach_args *a);

// The get_info reply for a region of that name: the tag, or -1002 as its
// label when it does not fit the message.
q7_msgtag_t rm_info_reply(q7_utcb *u, char const *name, unsigned name_len, uint64_t name_offset);

inline q7_msgtag_t rm_error(long e)
{
  return q7_msgtag(int(e), 0, 0, 0);
}

}
