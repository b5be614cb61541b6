#pragma once
/* The capability selector of an invocation: the operation in bits 0..3, the
 * calling thread itself with bit 11, and the capability index from bit 12,
 * so capability slot n is the selector n << 12. */

#include <stdint.h>

typedef uint32_t q7_cap_sel_t;

enum
{
  Q7_CAP_SEL_SEND = 0x1,          /* a send phase */
  Q7_CAP_SEL_RECV = 0x2,          /* a receive phase */
  Q7_CAP_SEL_OPEN_WAIT = 0x4,     /* the receive phase takes any sender */
  Q7_CAP_SEL_REPLY = 0x8,         /* the caller's reply capability instead of a slot */
  Q7_CAP_SEL_SELF = 0x800,        /* the calling thread itself */
  Q7_CAP_SEL_INDEX_SHIFT = 12,
  Q7_CAP_SEL_INDEX_MAX = 0x3ffff,

  Q7_CAP_OP_CALL = Q7_CAP_SEL_SEND | Q7_CAP_SEL_RECV,
};

/* The selector above the last valid one: bits 30 and 31 name no capability. */
#define Q7_CAP_SEL_LIMIT 0x40000000u

static inline q7_cap_sel_t q7_cap_sel(unsigned slot, unsigned op)
{
  return ((q7_cap_sel_t)slot << Q7_CAP_SEL_INDEX_SHIFT) | op;
}
