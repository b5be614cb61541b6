#pragma once
// The base of every console: a small polymorphic object with one state word
// and a constant attribute word that says what kind of console it is.

#include <stddef.h>

#include "types/types.h"

class Console
{
public:
  // Bits of the state word.
  enum State : Mword
  {
    Input_enabled = 0x1,
    Output_enabled = 0x2,
    Enabled = Input_enabled | Output_enabled,
    Failed = 0x200,         // the device could not be started
  };

  // Bits of the attribute word.
  enum Attribute : Mword
  {
    Out = 0x1,              // can write
    In = 0x2,               // can read
    Direct = 0x4,
    Uart = 0x8,             // a serial line: escape sequences arrive byte by byte
    Push = 0x10,            // input pushed by software
    Gzip = 0x20,            // compresses what it writes
    Buffer = 0x40,          // keeps what it writes in memory
    Kdb = 0x80,
  };

  explicit Console(Mword state = 0) : _state(state) {}

  // Replaces the state word.
  virtual void set_state(Mword state) { _state = state; }
  // Writes len bytes; returns the number taken or a negative value on failure.
  virtual int write(char const *text, size_t len) = 0;
  // Returns a character 0..255, a key code above 255, or -1 when none is there.
  virtual int getchar(bool blocking = true);
  // Returns 1 when input is waiting, 0 when none, -1 when it cannot tell.
  virtual int char_avail();
  // Returns the attribute word.
  virtual Mword get_attributes() const = 0;
  virtual ~Console() = default;

  Mword state() const { return _state; }
  bool input_enabled() const { return _state & Input_enabled; }
  bool output_enabled() const { return _state & Output_enabled; }
  bool failed() const { return _state & Failed; }

protected:
  Mword _state;
};
