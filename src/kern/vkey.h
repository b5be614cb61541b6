#pragma once
// The kernel's key ring: keys typed on the serial console, turned back into
// terminal byte sequences for user level (which reads them through the
// kernel log object), echoed as the reader asked, and a notification of the
// reader when the ring stops being empty.

#include "types/types.h"

class Console;
class Irq_base;

class Vkey_ring final
{
public:
  enum Echo : Unsigned8
  {
    Echo_off = 0,
    Echo_on = 1,
    Echo_crnl = 2,      // echo with carriage return shown as line feed
  };

  enum : unsigned { Size = 256 };
  enum : int { Key_escape_alone = 0x101 };

  // Reads every character console has (non-blocking); 1 when it read all
  // of them, 0 when it met Escape alone.
  int check_input(Console *console);

  // Puts the bytes of key code or character c into the ring and echoes
  // them; returns whether any byte went into an empty ring.
  bool add(int c);

  // -1 when empty, else the oldest byte.
  int peek() const;
  // Drops the oldest byte, if any.
  void consume();

  void set_echo(Echo mode) { _echo_mode = mode; }
  void set_notify_irq(Irq_base **slot) { _notify_slot = slot; }
  void set_input_wanted() { _input_wanted = 1; }
  bool input_wanted() const { return _input_wanted; }

private:
  bool put(Unsigned8 byte);
  void echo(Unsigned8 byte) const;

  Unsigned8 _ring[Size] = {};
  Unsigned32 _write_index = 0;
  Unsigned32 _read_index = 0;
  Unsigned8 _echo_mode = Echo_off;
  Irq_base **_notify_slot = nullptr;
  Unsigned8 _input_wanted = 0;
};

// The kernel's one ring, fed from the kernel console.
namespace Vkey {
Vkey_ring &ring();
inline void set_notify_irq(Irq_base **slot) { ring().set_notify_irq(slot); }
inline void set_input_wanted() { ring().set_input_wanted(); }
inline bool input_wanted() { return ring().input_wanted(); }
inline void set_echo(Vkey_ring::Echo mode) { ring().set_echo(mode); }
inline int peek() { return ring().peek(); }
inline void consume() { ring().consume(); }
// check_input on the kernel console (which must have been built).
int check_input();
}
