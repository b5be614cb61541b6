// The name-space request decoder on any message: a name it accepts lies
// inside the message's words, and the answer to a query of it, with the
// rest after its first component, fits the message registers.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_check.h"
#include "ns_request.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < 2)
    return 0;
  unsigned const words = data[0] & 0x3f;
  unsigned const items = (data[1] >> 2) & 0x3f;
  static q7_utcb u;
  std::memset(&u, 0, sizeof(u));
  std::memcpy(u.mr, data + 2, size - 2 < sizeof(u.mr) ? size - 2 : sizeof(u.mr));
  Kiv::Ns_request r;
  long const err = Kiv::decode_ns_request(q7_msgtag(0x4001, words, items, 0), &u, &r);
  FUZZ_CHECK(err == 0 || err == -1001 || err == -38);
  if (err)
    return 0;
  auto const *begin = reinterpret_cast<char const *>(u.mr);
  FUZZ_CHECK(words + 2 * items <= Q7_UTCB_MR_COUNT);
  FUZZ_CHECK(r.name.len <= Kiv::Ns_request::Max_name);
  FUZZ_CHECK(r.name.len == 0
             || (r.name.p >= begin + 8 && r.name.p + r.name.len <= begin + words * 4));
  void const *slash = r.name.len ? std::memchr(r.name.p, '/', r.name.len) : nullptr;
  std::size_t const rest = slash ? r.name.len - std::size_t(static_cast<char const *>(slash) - r.name.p) - 1 : 0;
  long const reply = Kiv::query_reply_words(rest);
  FUZZ_CHECK(reply == -1002 || (reply >= 2 && reply + 2 <= Q7_UTCB_MR_COUNT
                                && std::size_t(reply) * 4 >= 8 + rest));
  return 0;
}
