#pragma once
// The rules of message transfer that need no thread: where items lie in
// the message registers, the receive buffers of a UTCB, the item word the
// receiver gets, and the processor state an exception reply may set.

#include "types/placement_new.h"
#include "types/types.h"

namespace Msg_items {

enum : Mword
{
  Mr_limit = 0x0fc / sizeof(Mword),  // no message word at 0x0fc or above
  Br0_word = 0x100 / sizeof(Mword),
  Br_limit = 0x1ec / sizeof(Mword),  // buffers end before the IPC error word
  Br0_accept_fpu = 1u << 24,
  Br0_index_bits = 5,
  Br0_index_mask = 0x1f,

  Item_compound = 1u << 0,
  Item_map = 1u << 3,
  Item_nothing_mapped = 1u << 1,     // delivered: the map found nothing to map
  Item_local_id = 1u << 2,           // delivered: a local id in the second word
  Item_own_selector = (1u << 1) | (1u << 2), // delivered: the sender's selector, same task

  Buf_task = 1u << 0,                // a task selector follows the window
  Buf_small = 1u << 1,               // with Buf_valid: one word, one capability slot
  Buf_local_id = 1u << 2,
  Buf_valid = 1u << 3,

  Fpage_type_shift = 4,
  Fpage_type_mask = 3,
  Fpage_obj_type = 3u << Fpage_type_shift,
  Slot_base_mask = 0xfffff000,
};

// Buffer lists of BR0, in its index order.
enum Kind : unsigned { Mem = 0, Io = 1, Cap = 2, Kinds = 3 };

// The receive buffer list of one item kind in a UTCB. Inline: every map
// item of a message passes here.
class Rcv_cursor final
{
public:
  // The list of kind k that BR0 of utcb names.
  Rcv_cursor(Mword const *utcb, Kind k) : _utcb(utcb)
  {
    unsigned const i = (utcb[Br0_word] >> (unsigned(k) * Br0_index_bits)) & Br0_index_mask;
    parse(Br0_word + 1 + i);
  }

  // Whether there is a current buffer.
  bool valid() const { return _at; }
  Mword control() const { return _utcb[_at]; }
  // The receive window of the current buffer.
  Mword window() const
  {
    Mword const c = control();
    if (c & Buf_small)
      return (c & Slot_base_mask) | Fpage_obj_type;
    return _utcb[_at + 1];
  }
  // The task selector of the current buffer, if it names one.
  bool has_task() const { return control() & Buf_task; }
  Mword task_selector() const { return _utcb[_at + _words - 1]; }

  // Moves to the next buffer of the list; none when the list runs out.
  void advance()
  {
    if (_at)
      parse(_at + _words);
  }

private:
  // A buffer is valid only with its map bit and only when all its words lie
  // before the IPC error word.
  void parse(unsigned at)
  {
    _at = 0;
    if (at >= Br_limit)
      return;
    Mword const c = _utcb[at];
    if (!(c & Buf_valid))
      return;
    unsigned words = (c & Buf_small) ? 1 : 2;
    if (c & Buf_task)
      ++words;
    if (at + words > Br_limit)
      return;
    _at = at;
    _words = words;
  }

  Mword const *_utcb;
  unsigned _at = 0;       // word index of the control word; 0: no buffer
  unsigned _words = 0;
};

// The three buffer lists of a UTCB, each parsed when an item first draws
// on it: most messages carry one kind of item, or none. A list not drawn
// on is not even cleared.
class Rcv_buffers final
{
public:
  explicit Rcv_buffers(Mword const *utcb) : _utcb(utcb) {}

  [[gnu::always_inline]] Rcv_cursor &of(Kind k)
  {
    switch (k)
      {
      case Mem:
        return of_kind<Mem>();
      case Io:
        return of_kind<Io>();
      default:
        return of_kind<Cap>();
      }
  }

private:
  // With the kind known, the list's place in the object is too.
  template <Kind K>
  [[gnu::always_inline]] Rcv_cursor &of_kind()
  {
    if (!(_parsed & (1u << K)))
      {
        new (&_cur[K].c) Rcv_cursor(_utcb, K);
        _parsed |= 1u << K;
      }
    return _cur[K].c;
  }

  union Slot
  {
    Slot() {}
    Rcv_cursor c;
  };

  Mword const *_utcb;
  unsigned _parsed = 0;
  Slot _cur[Kinds];
};

// The one buffer list a message of a single item draws on, parsed when
// the item's kind is known: nothing is left to remember for a later item.
class One_item_buffers final
{
public:
  explicit One_item_buffers(Mword const *utcb) : _utcb(utcb) {}

  [[gnu::always_inline]] Rcv_cursor &of(Kind k)
  {
    new (&_cur.c) Rcv_cursor(_utcb, k);
    return _cur.c;
  }

private:
  union Slot
  {
    Slot() {}
    Rcv_cursor c;
  };

  Mword const *_utcb;
  Slot _cur;
};

// The buffer lists of a message of One item or of any number.
template <bool One> struct Item_buffers { using Type = Rcv_buffers; };
template <> struct Item_buffers<true> { using Type = One_item_buffers; };

// The kind of list a send flexpage type draws on; false for type 0.
inline bool kind_of_fpage(Mword fpage, Kind *k)
{
  Mword const t = (fpage >> Fpage_type_shift) & Fpage_type_mask;
  if (!t)
    return false;
  *k = Kind(t - 1);
  return true;
}

// The item word delivered for send control word ctl and flexpage fpage.
inline Mword delivered_item(Mword ctl, Mword fpage)
{ return (ctl & ~Mword(0xff6)) | (fpage & 0xff0); }

// Whether both words of item i after w untyped words lie below 0x0fc.
inline bool item_fits(unsigned w, unsigned i) { return w + 2 * i + 1 < Mr_limit; }

// The psr an exception reply may set for a thread; tge says whether the
// thread runs in plain user mode.
Mword sanitised_psr(Mword psr, bool tge);

}
