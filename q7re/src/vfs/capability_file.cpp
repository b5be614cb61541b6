// Which kind of file a capability becomes: its server names its first
// interface through the meta protocol.

#include "q7/re/vfs/factory.h"

#include "q7/protocols.h"
#include "q7/re/vfs/vfs.h"

namespace Vorq::Vfs {

namespace {

// Asks the server for its first interface and lets the matching file factory create the file,
// found by protocol number or, if that is 0, by name. *error is set ahead of each step, so it
// means something only when the returned reference is empty.
enum : unsigned
{
  Meta_interface = 1,
  Name_word = 2,
  Item_words = 2,
  Message_bytes = 252,
};

}

Ref<File> capability_file(Q7::Cap cap, int *error)
{
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = Meta_interface;
  u->mr[1] = 0;
  u->br[0] = 0;
  u->br[1] = 0;
  q7_msgtag_t const r = Q7::call(cap, q7_msgtag(Q7_PROTO_META, 2, 0, 0), u).tag;
  unsigned const words = q7_msgtag_words(r);
  unsigned const items = q7_msgtag_items(r);
  *error = -Enoprotoopt;
  if (q7_msgtag_has_error(r) || q7_msgtag_label(r) < 0 || words < 2)
    return Ref<File>();
  q7_umword_t const name_len = u->mr[1];
  // At least 2 words were checked above, so words * 4 - 8 cannot wrap.
  if (name_len < 1 || name_len > words * 4 - 8 || items * Item_words * 4 > Message_bytes)
    return Ref<File>();
  long const protocol = long(u->mr[0]);
  char *name = reinterpret_cast<char *>(&u->mr[Name_word]);
  // Terminated in place for the lookup by name; name_len is at least 1 here.
  name[name_len - 1] = 0;

  *error = -Eproto;
  File_factory *f = protocol ? the_vfs->get_file_factory(protocol)
                             : the_vfs->get_file_factory(name);
  if (!f)
    return Ref<File>();
  *error = -Enomem;
  return f->create(cap);
}

}
