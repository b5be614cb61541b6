#pragma once
/* Flexpage words and typed message items as user programs build them: a
 * power-of-two range (base from bit 12, order in bits 6..11, type in bits
 * 4..5, rights in bits 0..3), sent behind a control word as a map item. */

#include "q7/types.h"

enum
{
  Q7_FPAGE_MEMORY = 0x10,
  Q7_FPAGE_OBJECT = 0x30,
  Q7_FPAGE_RIGHTS_MASK = 0xf,
  Q7_FPAGE_RWX = 0x7,
  Q7_FPAGE_ORDER_SHIFT = 6,
  Q7_FPAGE_ORDER_MASK = 0x3f,
  Q7_FPAGE_BASE_MASK = 0xfffff000u,

  Q7_ITEM_MAP = 0x8,          /* control word of a map item */
  Q7_ITEM_RCV_CAP = 0xa,      /* receive item: one capability into a slot */
  Q7_ITEM_RCV_LOCAL = 0x4,    /* receive item: a local reference may come instead */
  Q7_ITEM_MAX_REPLY = 32,     /* a reply with this many items or more is malformed */
};

/* The flexpage of one capability slot with the given rights. */
static inline q7_umword_t q7_obj_fpage(q7_umword_t cap, unsigned rights)
{
  return (cap & Q7_FPAGE_BASE_MASK) | Q7_FPAGE_OBJECT | (rights & Q7_FPAGE_RIGHTS_MASK);
}

/* The flexpage of 2^order bytes of memory at addr. */
static inline q7_umword_t q7_mem_fpage(q7_umword_t addr, unsigned order, unsigned rights)
{
  return (addr & Q7_FPAGE_BASE_MASK) | ((q7_umword_t)(order & Q7_FPAGE_ORDER_MASK) << Q7_FPAGE_ORDER_SHIFT)
         | Q7_FPAGE_MEMORY | (rights & Q7_FPAGE_RIGHTS_MASK);
}

/* A capability as a send item: rights kept in bits 4..7 travel in the
 * control word, those in bits 0..3 in the flexpage. */
static inline q7_umword_t q7_cap_item_control(q7_umword_t cap)
{
  return (cap & 0xf0) | Q7_ITEM_MAP;
}

static inline q7_umword_t q7_cap_item_fpage(q7_umword_t cap)
{
  return (cap & ~(q7_umword_t)0xff0) | Q7_FPAGE_OBJECT;
}
