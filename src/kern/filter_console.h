#pragma once
// A console in front of another that turns the terminal's escape sequences
// for the cursor and editing keys into single key codes.

#include "kern/console.h"

class Filter_console final : public Console
{
public:
  // Key codes above the byte range.
  enum Key : int
  {
    Key_escape = 0x101,      // Escape alone
    Key_end = 0x1b1,         // the codes are 0x180 + the key on a numeric keypad
    Key_down = 0x1b2,
    Key_page_down = 0x1b3,
    Key_left = 0x1b4,
    Key_right = 0x1b6,
    Key_home = 0x1b7,
    Key_up = 0x1b8,
    Key_page_up = 0x1b9,
    Key_insert = 0x1b0,
    Key_delete = 0x1ae,
    Key_f1 = 0x1c0,
  };

  // wait_tries: how many more reads the filter tries, 25 µs apart, for the
  // rest of a sequence.
  Filter_console(Console *inner, Unsigned32 wait_tries, Mword state)
  : Console(state), _inner(inner), _wait_tries(wait_tries)
  {}

  int write(char const *text, size_t len) override;
  int getchar(bool blocking = true) override;
  int char_avail() override;
  Mword get_attributes() const override { return _inner->get_attributes(); }

  unsigned buffered() const { return _buffered; }

private:
  enum Esc_state : Unsigned8
  {
    Idle = 0,
    Replaying = 1,      // handing out the raw bytes of an unknown sequence
    In_sequence = 2,    // inside ESC [ or ESC O
  };

  enum : unsigned { Buf_size = 32, Max_args = 4, Nonblocking_passes = 100 };
  // "No result yet, read on" from one step of the decoder.
  static constexpr int Read_on = -2;

  // Reads the next character: replayed, with the short wait, or from inner.
  int next_char(bool blocking);
  // The inner console's next character within the short wait, or -1.
  int getchar_timeout(Unsigned32 tries);
  // Handles c outside a sequence; returns a result or Read_on.
  int idle_step(int c);
  // Handles c inside a sequence; returns a result or Read_on.
  int sequence_step(int c);
  // The code of a final byte after ESC [ or ESC O, or -1.
  static int final_key(int c);
  // The code of ESC [ n ~ for n = args[0], or -1.
  int tilde_key() const;
  // Appends c to buf unless it is full.
  void append(int c);
  // Takes the oldest byte out of buf.
  int take_buffered();
  // Returns code and forgets the sequence it came from.
  int recognised(int code);

  Console *_inner;
  Unsigned32 _wait_tries;
  Esc_state _esc_state = Idle;
  unsigned _buffered = 0;
  unsigned char _buf[Buf_size] = {};
  unsigned _arg_index = 0;
  Unsigned32 _args[Max_args] = {};
};
