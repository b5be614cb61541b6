#pragma once
// Client side of the name-space protocol (0x4001): one query, the walk
// through partly resolved names, and retries while a name is not there yet.

#include "q7/ipc.h"

namespace Vorq {

class Namespace
{
public:
  enum : int { Protocol = 0x4001 };
  enum : unsigned { Max_name_len = 244, Partly_resolved = 0x20 };

  struct Answer
  {
    q7_umword_t flags = 0;
    q7_umword_t rest_len = 0;         // of the name not resolved yet
    char const *rest = nullptr;       // in the caller's message registers
    q7_umword_t item[2] = { 0, 0 };   // the received capability item
  };

  explicit Namespace(Q7::Cap cap) : _cap(cap) {}

  // One query; rcv_word is the receive item for the capability.
  long query_raw(char const *name, unsigned len, q7_umword_t rcv_word, Answer *a) const;
  // Resolves name into target, following partial answers when follow is
  // set; a local reference instead of a capability goes to *ref.
  long resolve(char const *name, unsigned len, Q7::Cap target, q7_umword_t *ref,
               bool follow) const;
  // resolve, retried while the answer is -11, for up to timeout_ms.
  long query(char const *name, unsigned len, Q7::Cap target, long timeout_ms,
             q7_umword_t *ref, bool follow) const;
  long query_cstr(char const *name, Q7::Cap target, long timeout_ms, q7_umword_t *ref,
                  bool follow) const;

private:
  Q7::Cap _cap;
};

}
