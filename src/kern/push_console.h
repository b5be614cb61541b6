#pragma once
// A console whose input is a ring that software fills; output is discarded.

#include "kern/console.h"

class Push_console final : public Console
{
public:
  // Adds c to the input; dropped when the ring is full (it holds 255).
  void push(unsigned char c);
  // Drops what is left of the input.
  void clear() { _read_index = _write_index = 0; }

  int write(char const *, size_t len) override { return static_cast<int>(len); }
  int getchar(bool blocking = true) override;
  int char_avail() override { return _read_index != _write_index; }
  Mword get_attributes() const override { return In | Push; }

private:
  enum : unsigned { Ring_size = 256 };

  static unsigned next(unsigned i) { return (i + 1) % Ring_size; }

  unsigned char _ring[Ring_size] = {};
  unsigned _write_index = 0;
  unsigned _read_index = 0;
};
