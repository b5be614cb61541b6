/*
 * Draws the numbers a hostile thread sends, as mixes weighted so that a plausible value is common
 * and a broken one still turns up. The small makers feed the larger ones: addresses and slots go
 * into flexpages, map control words and selectors, and word() picks among all of these. The random
 * source is shared with the caller by reference, so the order of calls decides which values come
 * out; adding or removing a draw changes every later one of a seed.
 */
#include "hostile_words.h"

#include "layout.h"
#include "q7/cap_sel.h"
#include "q7/fpage.h"
#include "q7/timeout.h"

namespace Stress {

namespace {

// Addresses that are never the caller's: the kernel's own range, its pages
// mapped into every task, the board's RAM and devices, the ends of the
// address space.
Mword const foreign_addresses[] = {
  0xf0000000, 0xf0001000, 0xc0000000, 0xffff0000, 0xffffe000, 0xfffff000, 0xfffffffc,
  0x80000000, 0x80200000, 0x00a01000, 0x02020000, 0x00000000, 0x7ffff000, 0xbffff000,
};

// Orders under 12 are smaller than a page, 15, 16 and 22 match the task area, the code and the
// play window, and 63 is the largest that below(64) can give.
Mword const orders[] = { 0, 1, 5, 11, 12, 13, 15, 16, 20, 21, 22, 30, 31, 32, 63 };

Mword const labels[] = {
  Mword(-1), Mword(-2), Mword(-5), Mword(-10), Mword(-11), Mword(-12), Mword(-13),
  Mword(-14), Mword(-15), Mword(-16), Mword(-18), Mword(-20), Mword(-21), 0, 1,
};

}

Mword Hostile_words::address()
{
  Mword a;
  switch (_rng.below(6))
    {
    // The mask keeps the offset word-aligned and inside one page. The sum may wrap: 0xfffffffc + 8
    // gives 4.
    case 0: a = _rng.pick(foreign_addresses) + (_rng.next() & 0xffc); break;
    case 1: a = task_area(_task) + (_rng.next() & (Task_area_size - 1)); break;
    // The range is two pages, so about half of these lie past the single UTCB page.
    case 2: a = Utcb_area + (_rng.next() & 0x1fff); break;
    case 3: a = Hostile_code + (_rng.next() & 0xffff); break;
    case 4: a = Play_window + (_rng.next() & ((1u << Play_window_order) - 1)); break;
    default: a = _rng.next(); break;
    }
  // Mostly aligned to a word, else to nothing.
  return _rng.one_in(4) ? a : a & ~Mword(3);
}

Mword Hostile_words::slot()
{
  switch (_rng.below(8))
    {
    // Gives 1 to 13, the slots the layout fills, and with them slot 7, which it leaves unnamed.
    case 0: case 1: case 2: return 1 + _rng.below(C_neighbour_task);
    case 3: case 4: return C_created + _rng.below(1u << C_created_order);
    case 5: return _rng.below(0x400);
    case 6: return _rng.below(Q7_CAP_SEL_INDEX_MAX + 1);
    // Shifting down first means that a caller's shift back up loses no bits of the index.
    default: return _rng.next() >> Q7_CAP_SEL_INDEX_SHIFT;
    }
}

Mword Hostile_words::memory_fpage()
{
  Mword const type = _rng.one_in(8) ? _rng.below(4) << 4 : Mword(Q7_FPAGE_MEMORY);
  Mword const order = _rng.one_in(4) ? _rng.below(64) : _rng.pick(orders);
  // Seldom the thread's own code or stack: a grant of them ends it.
  Mword base;
  switch (_rng.below(16))
    {
    case 0: base = address(); break;
    case 1: case 2: case 3: base = _rng.pick(foreign_addresses); break;
    case 4: case 5: case 6: case 7:
      // Pages 4 to 7 of the area, past the threads' states and stacks: for task 1, 0x8040c000 to
      // 0x8040f000.
      base = task_area(_task) + (Scratch_page + _rng.below(Task_area_size / Page - Scratch_page)) * Page;
      break;
    default: base = Play_window + (_rng.next() & ((1u << Play_window_order) - 1)); break;
    }
  // The mask keeps stray base bits out of the order, type and rights fields.
  return (base & Q7_FPAGE_BASE_MASK) | (order << Q7_FPAGE_ORDER_SHIFT) | type | rights();
}

Mword Hostile_words::object_fpage()
{
  Mword const order = _rng.one_in(2) ? 0 : _rng.pick(orders);
  return (slot() << Q7_CAP_SEL_INDEX_SHIFT) | (order << Q7_FPAGE_ORDER_SHIFT) | Q7_FPAGE_OBJECT
         | rights();
}

Mword Hostile_words::fpage()
{
  switch (_rng.below(8))
    {
    case 0: case 1: case 2: return memory_fpage();
    case 3: case 4: case 5: return object_fpage();
    case 6: return 0xfc0 | rights();          // the whole space
    default: return _rng.next();
    }
}

Mword Hostile_words::survivable_fpage()
{
  if (_rng.one_in(256))
    return fpage();
  if (_rng.one_in(2))
    return object_fpage();
  // Pages of the play window or its whole, with any rights.
  Mword const order = 12 + _rng.below(Play_window_order - 11);
  // The order is 12 to 22. The window is aligned to its own size, so a base rounded down to such
  // an order still lies inside it.
  Mword const base = Play_window + (_rng.next() & ((1u << Play_window_order) - 1));
  return (base & Q7_FPAGE_BASE_MASK) | (order << Q7_FPAGE_ORDER_SHIFT) | Q7_FPAGE_MEMORY | rights();
}

Mword Hostile_words::map_control()
{
  // The send base, the map-item bit, grant and the attribute bits.
  Mword base;
  switch (_rng.below(8))
    {
    case 0: case 1: case 2: case 3: base = slot() << Q7_CAP_SEL_INDEX_SHIFT; break;
    case 4: base = address() & Q7_FPAGE_BASE_MASK; break;
    default: base = Play_window + (_rng.next() & ((1u << Play_window_order) - 1) & Q7_FPAGE_BASE_MASK); break;
    }
  // Three in four keep the map-item bit; the rest may lack it.
  Mword const low = _rng.one_in(4) ? _rng.next() & 0xfff : Q7_ITEM_MAP | (_rng.next() & 0xf2);
  return base | low;
}

Mword Hostile_words::selector()
{
  Mword op;
  switch (_rng.below(8))
    {
    case 0: case 1: case 2: op = Q7_CAP_OP_CALL; break;
    case 3: op = Q7_CAP_SEL_SEND; break;
    case 4: op = Q7_CAP_SEL_RECV | (_rng.next() & Q7_CAP_SEL_OPEN_WAIT); break;
    case 5: op = Q7_CAP_SEL_REPLY | Q7_CAP_SEL_SEND | (_rng.next() & 6); break;
    // Any mix of the four low bits, sensible or not.
    default: op = _rng.below(16); break;
    }
  switch (_rng.below(16))
    {
    case 0: return Q7_CAP_SEL_SELF | op;
    case 1: return _rng.next();
    case 2: return Q7_CAP_SEL_LIMIT | op;
    default: return (slot() << Q7_CAP_SEL_INDEX_SHIFT) | op;
    }
}

Mword Hostile_words::timeouts()
{
  auto half = [this]() -> Mword {
    // Waits for ever, or for times far off, end a thread's round early:
    // they are rare.
    Mword const r = _rng.below(1024);
    // Of 1024 draws, 1 never ends, 4 are absolute, 4 are raw, 91 are short and 924 are zero.
    if (r == 0)
      return Q7_TIMEOUT_HALF_NEVER;
    if (r < 5)
      return Q7_TIMEOUT_HALF_ABS | _rng.below(64);
    if (r < 9)
      return _rng.next() & 0xffff;
    if (r < 100)
      // Up to about 2 ms.
      return (_rng.below(2) << Q7_TIMEOUT_EXP_SHIFT) | (1 + _rng.below(Q7_TIMEOUT_MANTISSA_MASK));
    return Q7_TIMEOUT_HALF_ZERO;
  };
  // The halves are drawn apart, so both are zero in about four of five pairs.
  return q7_timeout(half(), half());
}

int Hostile_words::label()
{
  return _rng.one_in(8) ? int(_rng.next()) : int(_rng.pick(labels));
}

Mword Hostile_words::word()
{
  switch (_rng.below(10))
    {
    case 0: return 0;
    case 1: return _rng.below(16);
    case 2: return ~Mword(0) - _rng.below(4);
    case 3: return address();
    case 4: return fpage();
    case 5: return map_control();
    case 6: return selector();
    case 7: return Mword(label());
    case 8: return timeouts();
    default: return _rng.next();
    }
}

}
