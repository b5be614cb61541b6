// Reading the region-map protocol's requests and writing its get_info reply.

#include "q7/re/util/rm_request.h"

#include <cstring>

#include "msg_words.h"

namespace Vorq::Util {

namespace {

// Requests are vetted in two steps. rm_check_request tests the tag and the word count the opcode
// needs, and rm_decode_attach relies on that when it reads the fixed words and then checks the
// variable part. rm_info_reply builds a reply in the same message registers, with the same layout
// of a name followed by an aligned 64-bit value.
enum : unsigned
{
  Msg_words = 63,
  Msg_bytes = 252,
  Name_len_word = 8,
  Name_byte = 36,
  Info_name_byte = 4,
  Max_info_name = 247,
};

// The words each opcode needs at least.
constexpr unsigned char Op_words[] = { 9, 4, 3, 5, 2, 2, 2, 2 };

// Where the 64-bit value behind a name of len bytes starting at byte `at` lies.
unsigned offset_byte_behind(unsigned at, unsigned len)
{
  // A name of 5 bytes at byte 36 ends at 41, so the value starts at (36 + 5 + 7) & ~7 = 48.
  return (at + len + 7) & ~7u;
}

}

long rm_check_request(q7_msgtag_t tag, q7_utcb const *u)
{
  unsigned const words = q7_msgtag_words(tag);
  // Items take two words each behind the plain words, so both together must fit the message.
  if (!words || words + 2 * q7_msgtag_items(tag) > Msg_words)
    return Q7::Err_msg_too_short;
  q7_umword_t const op = u->mr[0];
  if (op >= sizeof(Op_words))
    return Err_rm_nosys;
  if (words < Op_words[op])
    return Q7::Err_msg_too_short;
  return 0;
}

long rm_decode_attach(q7_msgtag_t tag, q7_utcb *u, Rm_attach_args *a)
{
  unsigned const words = q7_msgtag_words(tag), bytes = words * 4;
  q7_umword_t const len = u->mr[Name_len_word];
  // The subtraction cannot wrap: rm_check_request has made sure of 9 words, which are 36 bytes.
  if (!len || len > bytes - Name_byte)
    return Q7::Err_msg_too_short;
  unsigned const at = offset_byte_behind(Name_byte, len);
  if (at + 8 > bytes)
    return Q7::Err_msg_too_short;
  char *name = reinterpret_cast<char *>(u->mr) + Name_byte;
  // Terminated in place, so the name ends inside its len bytes whatever the sender put there.
  name[len - 1] = 0;

  a->start = u->mr[1] & ~q7_umword_t(Rm_page_size - 1);
  a->size = (u->mr[2] + (Rm_page_size - 1)) & ~q7_umword_t(Rm_page_size - 1);
  a->flags = u->mr[3];
  a->offset = get64(u, 4);
  a->align = reinterpret_cast<unsigned char const *>(u->mr)[24];
  a->client_cap = u->mr[7];
  a->name = name;
  a->name_len = len;
  a->name_offset = get64(u, at / 4);
  a->items = q7_msgtag_items(tag);
  a->item[0] = a->items ? u->mr[words] : 0;
  a->item[1] = a->items ? u->mr[words + 1] : 0;
  return 0;
}

q7_msgtag_t rm_info_reply(q7_utcb *u, char const *name, unsigned name_len, uint64_t name_offset)
{
  unsigned const len = name_len + 1;
  unsigned const at = (len + 11) & ~7u;
  // The second test is the tighter one: a name_len of 235 gives at = 240 and fits, 236 gives 248
  // and does not. The first also stops a name_len whose + 1 wrapped to 0.
  if (name_len > Max_info_name || at + 8 > Msg_bytes)
    return rm_error(Q7::Err_msg_too_long);
  u->mr[0] = len;
  char *bytes = reinterpret_cast<char *>(u->mr) + Info_name_byte;
  memmove(bytes, name, name_len);
  bytes[name_len] = 0;
  put64(u, at / 4, name_offset);
  return q7_msgtag(0, (at + 8) / 4, 0, 0);
}

}
