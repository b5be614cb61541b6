// Key-code expansion, echo and notification of the key ring.

#include "kern/vkey.h"

#include <stdio.h>

#include "kern/console.h"
#include "kern/filter_console.h"
#include "kern/irq_base.h"

namespace {

enum : Unsigned8
{
  Esc = 27,
  Backspace = 8,
  Del = 127,
  Tab = 9,
  Lf = 10,
  Cr = 13,
};

// The terminal sequence of a key code of the escape filter.
struct Key_sequence
{
  int code;
  char const *bytes;
};

constexpr Key_sequence key_sequences[] = {
  { Filter_console::Key_delete, "\e[3~" },
  { Filter_console::Key_insert, "\e[2~" },
  { Filter_console::Key_end, "\e[4~" },
  { Filter_console::Key_down, "\e[B" },
  { Filter_console::Key_page_down, "\e[6~" },
  { Filter_console::Key_left, "\e[D" },
  { Filter_console::Key_right, "\e[C" },
  { Filter_console::Key_home, "\e[1~" },
  { Filter_console::Key_up, "\e[A" },
  { Filter_console::Key_page_up, "\e[5~" },
  { Filter_console::Key_f1, "\eOP" },
};

// The byte the ring stores for a single character.
Unsigned8 stored_byte(int c)
{
  switch (c)
    {
    case Backspace: return Del;
    case Lf: return Cr;
    default: return Unsigned8(c);
    }
}

}

// Stores one byte unless the ring is full; returns whether the ring was
// empty before it.
bool Vkey_ring::put(Unsigned8 byte)
{
  Unsigned32 const w = __atomic_load_n(&_write_index, __ATOMIC_RELAXED);
  Unsigned32 const next = (w + 1) % Size;
  Unsigned32 const r = __atomic_load_n(&_read_index, __ATOMIC_ACQUIRE);
  if (next == r)
    return false;
  bool const was_empty = w == r;
  _ring[w] = byte;
  // The reader may see the new index only after the byte.
  __atomic_store_n(&_write_index, next, __ATOMIC_RELEASE);
  return was_empty;
}

void Vkey_ring::echo(Unsigned8 byte) const
{
  switch (_echo_mode)
    {
    case Echo_off:
      return;
    case Echo_crnl:
      putchar(byte == Cr ? Unsigned8(Lf) : byte);
      return;
    default:
      putchar(byte);
      return;
    }
}

bool Vkey_ring::add(int c)
{
  bool filled_empty = false;
  for (Key_sequence const &k : key_sequences)
    if (k.code == c)
      {
        for (char const *b = k.bytes; *b; ++b)
          {
            filled_empty |= put(Unsigned8(*b));
            echo(Unsigned8(*b));
          }
        return filled_empty;
      }

  Unsigned8 const b = stored_byte(c);
  filled_empty = put(b);
  echo(b);
  return filled_empty;
}

int Vkey_ring::check_input(Console *console)
{
  bool filled_empty = false;
  int result = 1;
  for (;;)
    {
      int const c = console->getchar(false);
      if (c == -1)
        break;
      if (c == Key_escape_alone)
        {
          result = 0;
          break;
        }
      filled_empty |= add(c);
    }

  if (filled_empty && _notify_slot)
    {
      // One read: an unbind on another CPU may empty the slot at any time.
      if (Irq_base *const irq = __atomic_load_n(_notify_slot, __ATOMIC_ACQUIRE))
        irq->hit();
    }
  return result;
}

int Vkey_ring::peek() const
{
  Unsigned32 const r = __atomic_load_n(&_read_index, __ATOMIC_RELAXED);
  if (r == __atomic_load_n(&_write_index, __ATOMIC_ACQUIRE))
    return -1;
  return _ring[r];
}

void Vkey_ring::consume()
{
  Unsigned32 const r = __atomic_load_n(&_read_index, __ATOMIC_RELAXED);
  if (r == __atomic_load_n(&_write_index, __ATOMIC_ACQUIRE))
    return;
  __atomic_store_n(&_read_index, (r + 1) % Size, __ATOMIC_RELEASE);
}
