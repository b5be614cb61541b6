// The DMA space's request decoder on any tag, label and words: what it
// accepts fits the message registers, carries the words its opcode reads
// and, for map, an item; associate and disassociate need the write right.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dma_request.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  q7_umword_t head[2];
  if (!take_head(data, size, head))
    return 0;
  static q7_umword_t mr[Q7_UTCB_MR_COUNT + 2 * 63];
  std::memset(mr, 0, sizeof(mr));
  std::memcpy(mr, data, size < sizeof(mr) ? size : sizeof(mr));

  q7_msgtag_t const tag = q7_msgtag(0x4008, head[0] & 0x3f, (head[0] >> 6) & 0x3f, 0);
  unsigned const words = q7_msgtag_words(tag), items = q7_msgtag_items(tag);
  Kiv::Dma_request r;
  long const e = Kiv::decode_dma_request(tag, head[1], mr, &r);
  FUZZ_CHECK(e == 0 || e == -1 || e == -38 || e == -1001);
  if (e)
    return 0;
  FUZZ_CHECK(words >= 1 && words + 2 * items <= Q7_UTCB_MR_COUNT);
  FUZZ_CHECK(r.op == mr[0] && r.op <= Kiv::Dma_request::Disassociate);
  if (r.op == Kiv::Dma_request::Map)
    FUZZ_CHECK(words >= 7 && items >= 1 && r.item.present);
  if (r.op == Kiv::Dma_request::Unmap)
    FUZZ_CHECK(words >= 7);
  if (r.op == Kiv::Dma_request::Associate)
    FUZZ_CHECK(words >= 2 && (head[1] & 1));
  if (r.op == Kiv::Dma_request::Disassociate)
    FUZZ_CHECK(head[1] & 1);
  if (r.item.present)
    FUZZ_CHECK(r.item.control == mr[words] && r.item.value == mr[words + 1]);
  return 0;
}
