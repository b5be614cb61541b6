#pragma once
// The name-space protocol's requests as they arrive: the opcode, the name
// inside the message, the register flags and the optional capability item.

#include "q7/ipc.h"
#include "text.h"

namespace Kiv {

struct Ns_request
{
  enum : q7_umword_t
  {
    Op_query = 0,
    Op_register = 1,
    Op_unlink = 3,
    Max_name = 252,             // bytes of a name the server looks at
    No_length = 0xffffffff,
  };

  q7_umword_t op = 0;
  q7_umword_t flags = 0;        // register only
  Text name;                    // inside the UTCB, at most Max_name bytes
  bool has_item = false;
  q7_umword_t item[2] = { 0, 0 };
};

// Decodes a request of protocol 0x4001: 0, -1001 for a malformed one or
// -38 for an opcode the protocol lacks.
long decode_ns_request(q7_msgtag_t tag, q7_utcb const *u, Ns_request *out);

// The word count of a query's answer with a rest of rest_len bytes and
// the capability item behind it; -1002 when they do not fit.
long query_reply_words(std::size_t rest_len);

}
