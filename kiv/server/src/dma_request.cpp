/*
 * Turns the message registers of a request into a Dma_request, in an order that lets each read
 * rely on the checks before it: a word for the opcode, the opcode's range, the write right, the
 * total length, then the words that opcode needs.
 */
#include "dma_request.h"
#include "error_codes.h"

namespace Kiv {

namespace {

enum : q7_umword_t { Label_write = 0x1 };
enum : unsigned { Range_words = 7, Associate_words = 2 };

}

long decode_dma_request(q7_msgtag_t tag, q7_umword_t label, q7_umword_t const *mr,
                        Dma_request *out)
{
  *out = Dma_request{};
  unsigned const words = q7_msgtag_words(tag);
  unsigned const items = q7_msgtag_items(tag);
  if (!words)
    return Q7::Err_msg_too_short;
  if (mr[0] > Dma_request::Disassociate)
    return Err_unknown_op;
  out->op = Dma_request::Op(mr[0]);
  bool const needs_write = out->op == Dma_request::Associate || out->op == Dma_request::Disassociate;
  if (needs_write && !(label & Label_write))
    return Err_no_right;
  // The item lies right behind the words, so this bound keeps the reads of mr[words] and mr[words
  // + 1] in range; with seven words they are mr[7] and mr[8].
  if (words + 2 * items > Q7_UTCB_MR_COUNT)
    return Q7::Err_msg_too_short;
  switch (out->op)
    {
    case Dma_request::Map:
    case Dma_request::Unmap:
      if (words < Range_words || (out->op == Dma_request::Map && !items))
        return Q7::Err_msg_too_short;
      // 64-bit offsets and addresses: only their low words are used.
      out->address = mr[2];
      out->size = mr[4];
      out->attributes = mr[5];
      out->direction = mr[6];
      break;
    case Dma_request::Associate:
      // A missing item passes here, since a physical space needs none; Dma_space::associate
      // decides.
      if (words < Associate_words)
        return Q7::Err_msg_too_short;
      out->space_attributes = mr[1];
      break;
    case Dma_request::Disassociate:
      break;
    }
  if (items)
    {
      out->item.control = mr[words];
      out->item.value = mr[words + 1];
      out->item.present = true;
    }
  return 0;
}

}
