// Reading the parent protocol's signal request.

#include "parent_signal.h"

namespace Kiv {

namespace {

enum : unsigned
{
  Signal_words = 3,
  Msg_words = 63,
  Op_signal = 0,
};

enum : long { Err_nosys = -38 };

}

long read_parent_signal(q7_msgtag_t tag, q7_utcb const *u, Parent_signal *s)
{
  unsigned const words = q7_msgtag_words(tag);
  // An item takes two message words, so 3 words with 30 items (63) pass, while 31 items (65) fail.
  if (words < Signal_words || words + 2 * q7_msgtag_items(tag) > Msg_words)
    return Q7::Err_msg_too_short;
  if (u->mr[0] != Op_signal)
    return Err_nosys;
  *s = Parent_signal{ u->mr[1], u->mr[2] };
  return 0;
}

void report_exit(Q7::Out_stream &out, void const *parent, q7_umword_t value)
{
  if (!value)
    return;
  // The caller's base is put back before the value is printed, so that only the parent is forced
  // into hex.
  unsigned const base = out.base();
  out << "KIV: task ";
  out.base(16);
  out << reinterpret_cast<unsigned long>(parent);
  out.base(base);
  out << " exited with " << (unsigned long)value << "\n";
}

}
