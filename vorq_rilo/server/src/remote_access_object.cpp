/*
 * Connects the remote-access protocol to the loader's map and the message registers. A request
 * goes from the UTCB to Remote_access, which calls back into Map_memory for pages, bytes and the
 * program's end.
 */
#include "remote_access_object.h"

#include <cstdlib>
#include <cstring>

#include "q7/protocols.h"

namespace Rilo {

namespace {

Q7::Type_info const access_type = { nullptr, nullptr, 0, Proto_remote_access };

enum : unsigned { Read_reply_words = 2 };

}

// The backtrace server's reads are the loader's own: the region's rights
// are not the program's to check.
long Map_memory::resolve(std::uint32_t address)
{
  return _map.serve(Page_fault{ address & ~7u, 0 }, false);
}

void Map_memory::read(std::uint32_t address, void *to, unsigned bytes)
{
  // volatile keeps each byte a load of its own, which the compiler may not merge into a wider one.
  auto const *from = reinterpret_cast<unsigned char const volatile *>(std::uintptr_t(address));
  auto *out = static_cast<unsigned char *>(to);
  for (unsigned i = 0; i < bytes; ++i)
    out[i] = from[i];
}

void Map_memory::exit(long code)
{
  if (_end)
    _end(int(code));
  std::exit(int(code));
}

q7_msgtag_t Remote_access_object::dispatch(q7_msgtag_t tag, q7_umword_t, q7_utcb *u)
{
  long const label = q7_msgtag_label(tag);
  if (label == Q7_PROTO_META)
    return Q7::handle_meta_request(access_type, tag, u);
  std::uint32_t reply[Read_reply_words];
  long const r = _access.dispatch(label, u->mr, q7_msgtag_words(tag), q7_msgtag_items(tag), reply);
  // Any negative result becomes the label of an empty message, the no-reply code included.
  if (r < 0)
    return q7_msgtag(int(r), 0, 0, 0);
  std::memcpy(u->mr, reply, sizeof reply);
  return q7_msgtag(0, Read_reply_words, 0, 0);
}

}
