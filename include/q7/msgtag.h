#pragma once
/* The message tag: the first register of every message. Untyped words in
 * bits 0..5, typed items in bits 6..11, flags in bits 12..15 and a signed
 * 16-bit label in bits 16..31 (the protocol on a request, the result on a
 * reply, where a negative label is an error code). */

#include <stdint.h>

typedef uint32_t q7_msgtag_t;

enum
{
  Q7_MSGTAG_WORDS_MASK = 0x3f,
  Q7_MSGTAG_ITEMS_SHIFT = 6,
  Q7_MSGTAG_ITEMS_MASK = 0x3f,
  Q7_MSGTAG_TRANSFER_FPU = 0x1000,  /* the sender's FPU state goes along */
  Q7_MSGTAG_SCHEDULE = 0x2000,      /* no direct hand-over; from a kernel object: no reply now */
  Q7_MSGTAG_ERROR = 0x8000,         /* in a result: the IPC failed, see the UTCB's error word */
  Q7_MSGTAG_LABEL_SHIFT = 16,
};

static inline q7_msgtag_t q7_msgtag(int label, unsigned words, unsigned items, unsigned flags)
{
  return ((q7_msgtag_t)(uint16_t)label << Q7_MSGTAG_LABEL_SHIFT)
         | ((items & Q7_MSGTAG_ITEMS_MASK) << Q7_MSGTAG_ITEMS_SHIFT)
         | (words & Q7_MSGTAG_WORDS_MASK) | (flags & 0xf000);
}

static inline unsigned q7_msgtag_words(q7_msgtag_t t) { return t & Q7_MSGTAG_WORDS_MASK; }
static inline unsigned q7_msgtag_items(q7_msgtag_t t)
{
  return (t >> Q7_MSGTAG_ITEMS_SHIFT) & Q7_MSGTAG_ITEMS_MASK;
}
static inline int q7_msgtag_has_error(q7_msgtag_t t) { return (t & Q7_MSGTAG_ERROR) != 0; }
static inline int q7_msgtag_label(q7_msgtag_t t) { return (int16_t)(t >> Q7_MSGTAG_LABEL_SHIFT); }
