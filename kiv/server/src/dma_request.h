#pragma once
// A request on a DMA space (label 0x4008) taken apart and checked for
// its form: the opcode, the words it needs, the write right where it is
// needed, and the capability item behind the words.

#include "kernel_ops.h"

namespace Kiv {

struct Dma_request
{
  enum Op : q7_umword_t { Map = 0, Unmap = 1, Associate = 2, Disassociate = 3 };

  Op op = Map;
  Addr address = 0;          // map: the dataspace offset; unmap: the device address
  Addr size = 0;
  q7_umword_t attributes = 0;
  q7_umword_t direction = 0;
  q7_umword_t space_attributes = 0;
  Rcv_item item;
};

// 0, or the answer to a request of the wrong form: -1001 too short or too
// long, -38 an unknown opcode, -1 associate or disassociate without the
// write right (label bit 0).
long decode_dma_request(q7_msgtag_t tag, q7_umword_t label, q7_umword_t const *mr,
                        Dma_request *out);

}
