// Region-map client stubs.

#include "q7/re/rm.h"

#include <cstring>

#include "msg_words.h"
#include "q7/re/dataspace.h"

namespace Vorq {

namespace {

// Each stub writes its opcode and arguments into the current thread's message registers, makes the
// call and reads the reply from those same registers, so results must be taken out before the next
// call overwrites them. attach_named works out the arguments for attach and may map the new region
// afterwards; get_regions and get_areas differ only in the opcode they give to list. Output
// arguments are written only as far as the reply has words for them. The two vorq_ functions at
// the end wrap a bare capability in an Rm and forward to it.
enum : unsigned
{
  Op_attach = 0,
  Op_find = 2,
  Op_reserve_area = 3,
  Op_free_area = 4,
  Op_get_regions = 5,
  Op_get_areas = 6,
  Op_get_info = 7,

  Attach_name_len_word = 8,
  Attach_name_byte = 36,
  Msg_bytes = 252,           // no message word at 0xfc or beyond
  Map_at_once_mask = 0x180000,
  Map_at_once = 0x80000,
  Rights_mask = 0xf,
};

q7_msgtag_t rm_tag(unsigned words, unsigned items = 0)
{
  return q7_msgtag(Rm::Protocol, words, items, 0);
}

// The call and its reply failure, or 0.
long rm_call(Q7::Cap rm, q7_msgtag_t tag, q7_utcb *u, q7_msgtag_t *reply)
{
  no_receive_items(u);
  *reply = Q7::call(rm, tag, u).tag;
  return Q7::reply_failure(*reply, u);
}

}

// start is both the wanted address and the result: it changes only when the reply carries a word.
// name_len counts the terminator, as attach_named passes it.
long Rm::attach(q7_umword_t *start, q7_umword_t size, q7_umword_t flags, Q7::Cap ds,
                uint64_t offset, unsigned char align, q7_umword_t ds_word, char const *name,
                q7_umword_t name_len, uint64_t name_offset) const
{
  if (name_len == 0xffffffff || name_len > Max_name_len)
    return Q7::Err_msg_too_long;
  // A name_len of 1 gives (36 + 1 + 7) & ~7 = 40, so the name offset goes to words 10 and 11 and a
  // capability item to 12 and 13, ending at byte 56. The end is checked before any register is
  // written, so the copy below stays inside the message.
  unsigned offset_byte = (Attach_name_byte + name_len + 7) & ~7u;
  unsigned end = offset_byte + 8 + (ds.is_valid() ? 8 : 0);
  if (end > Msg_bytes)
    return Q7::Err_msg_too_long;

  q7_utcb *u = q7_current_utcb();
  u->mr[0] = Op_attach;
  u->mr[1] = *start;
  u->mr[2] = size;
  u->mr[3] = flags;
  put64(u, 4, offset);
  u->mr[6] = align;
  u->mr[7] = ds_word;
  u->mr[Attach_name_len_word] = name_len;
  char *bytes = reinterpret_cast<char *>(u->mr);
  memcpy(bytes + Attach_name_byte, name, name_len);
  unsigned words = offset_byte / 4;
  put64(u, words, name_offset);
  // Steps over the 64-bit offset. The item is put behind these words and counted in items, not in
  // words.
  words += 2;
  unsigned items = 0;
  if (ds.is_valid())
    {
      put_cap_item(u, words, ds);
      items = 1;
    }

  q7_msgtag_t r;
  if (long e = rm_call(_cap, rm_tag(words, items), u, &r))
    return e;
  if (q7_msgtag_words(r) >= 1)
    *start = u->mr[0];
  return Q7::reply_result(r, 1);
}

long Rm::attach_named(q7_umword_t *start, q7_umword_t size, q7_umword_t flags, Q7::Cap ds,
                      uint64_t offset, unsigned char align, Q7::Cap map_task,
                      char const *name, uint64_t name_offset) const
{
  // Without rights bits or a valid dataspace the region is attached with no capability: attach
  // then sends no item, and ds_word becomes Q7_CAP_NONE.
  if (!(flags & Rights_mask) || !ds.is_valid())
    ds = Q7::Cap();
  // The low 11 bits are cleared in this word only; the item attach sends is made from ds with its
  // low bits intact.
  q7_umword_t ds_word = ds.is_valid() ? ds.cap() & ~q7_umword_t(0x7ff) : Q7_CAP_NONE;
  // strlen below must not see a null name.
  if (!name || !*name)
    name = "";
  long r = attach(start, size, flags, ds, offset, align, ds_word, name, strlen(name) + 1,
                  name_offset);
  if (r < 0)
    return r;
  // Both bits are compared, so 0x100000 or 0x180000 does not map. This has to follow attach, which
  // may have moved *start. The end is summed in 64 bits, so that a region reaching the top of a
  // 32-bit address space does not wrap.
  if ((flags & Map_at_once_mask) == Map_at_once)
    return Dataspace(ds).map_region(offset, flags & 0xff, *start, uint64_t(*start) + size,
                                    map_task);
  return r;
}

// addr and size carry the question in and the region found out. A reply with fewer than 7 words
// still updates the outputs it covers, so after a failure they may hold a mix of old and new
// values.
long Rm::find(q7_umword_t *addr, q7_umword_t *size, uint64_t *offset, q7_umword_t *flags,
              Q7::Cap *ds) const
{
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = Op_find;
  u->mr[1] = *addr;
  u->mr[2] = *size;
  q7_msgtag_t r;
  if (long e = rm_call(_cap, rm_tag(3), u, &r))
    return e;
  unsigned w = q7_msgtag_words(r);
  if (w >= 1)
    *addr = u->mr[0];
  if (w >= 2)
    *size = u->mr[1];
  if (w >= 3)
    *flags = u->mr[2];
  // The offset fills words 4 and 5, hence 6 words; word 3 is not read.
  if (w >= 6)
    *offset = get64(u, 4);
  if (w >= 7)
    *ds = Q7::Cap(u->mr[6]);
  return Q7::reply_result(r, 7);
}

long Rm::reserve_area(q7_umword_t *start, q7_umword_t size, q7_umword_t flags,
                      unsigned char align) const
{
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = Op_reserve_area;
  u->mr[1] = *start;
  u->mr[2] = size;
  u->mr[3] = flags;
  u->mr[4] = align;
  q7_msgtag_t r;
  if (long e = rm_call(_cap, rm_tag(5), u, &r))
    return e;
  if (q7_msgtag_words(r) >= 1)
    *start = u->mr[0];
  return Q7::reply_result(r, 1);
}

long Rm::free_area(q7_umword_t addr) const
{
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = Op_free_area;
  u->mr[1] = addr;
  no_receive_items(u);
  return Q7::reply_code(Q7::call(_cap, rm_tag(2), u).tag, u);
}

// On success *ranges points into the message registers themselves, so the caller must use or copy
// the ranges before its next call. On failure *ranges is left alone.
long Rm::list(unsigned op, q7_umword_t addr, Range const **ranges) const
{
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = op;
  u->mr[1] = addr;
  q7_msgtag_t r;
  if (long e = rm_call(_cap, rm_tag(2), u, &r))
    return e;
  // The reply's label is the number of ranges, each two words long: 3 ranges need 6 words.
  long n = q7_msgtag_label(r);
  long result = Q7::reply_result(r, 2 * n);
  if (result >= 0)
    *ranges = reinterpret_cast<Range const *>(u->mr);
  return result;
}

long Rm::get_regions(q7_umword_t addr, Range const **ranges) const
{
  return list(Op_get_regions, addr, ranges);
}

long Rm::get_areas(q7_umword_t addr, Range const **ranges) const
{
  return list(Op_get_areas, addr, ranges);
}

// The name follows its length word from byte 4; the 64-bit name offset
// lies behind the whole name as sent, however much of it is copied.
long Rm::get_info(q7_umword_t addr, char *name, q7_umword_t *len, uint64_t *offset) const
{
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = Op_get_info;
  u->mr[1] = addr;
  q7_msgtag_t r;
  if (long e = rm_call(_cap, rm_tag(2), u, &r))
    return e;
  unsigned reply_bytes = q7_msgtag_words(r) * 4;
  if (reply_bytes < 4)
    return Q7::Err_msg_too_short;
  q7_umword_t l = u->mr[0];
  // The 4 bytes of the length word were checked above, so the subtraction cannot wrap.
  if (l == 0xffffffff || l > reply_bytes - 4)
    return Q7::Err_msg_too_short;
  q7_umword_t n = l < *len ? l : *len;
  // A name that fits lowers *len to its real length, terminator included; a cut one leaves *len at
  // the capacity.
  if (l <= *len)
    *len = n;
  // With nothing copied, name[n - 1] would write in front of the buffer.
  if (!n)
    return Q7::Err_msg_too_short;
  memcpy(name, reinterpret_cast<char const *>(u->mr) + 4, n);
  name[n - 1] = 0;
  // Same rounding as in rm_info_reply: l = 6 gives 17 & ~7 = 16, so the offset is in words 4 and 5
  // and the reply must have 24 bytes.
  unsigned offset_byte = (l + 11) & ~7u;
  if (offset_byte + 8 > reply_bytes)
    return Q7::Err_msg_too_short;
  *offset = get64(u, offset_byte / 4);
  return Q7::reply_result(r, 0);
}

}

// *ds is made invalid first, so a failed call or a short reply does not leave an old capability in
// it.
long vorq_rm_find(Q7::Cap rm, q7_umword_t *addr, q7_umword_t *size, uint64_t *offset,
                  q7_umword_t *flags, Q7::Cap *ds)
{
  *ds = Q7::Cap();
  return Vorq::Rm(rm).find(addr, size, offset, flags, ds);
}

// capacity is a copy, so the length get_info stores there does not reach the caller, who has the
// terminator to go by.
long vorq_rm_get_info(Q7::Cap rm, q7_umword_t addr, char *name, q7_umword_t capacity,
                      uint64_t *offset)
{
  return Vorq::Rm(rm).get_info(addr, name, &capacity, offset);
}
