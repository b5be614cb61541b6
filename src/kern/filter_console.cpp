// Decoding of terminal escape sequences into key codes.

#include "kern/filter_console.h"

#include "kern/delay.h"

namespace {
int const Esc = 27;
Unsigned32 const Short_wait_us = 25;
}

// Disabled output still reports len, so the caller takes the text as written.
int Filter_console::write(char const *text, size_t len)
{
  if (!_inner->output_enabled())
    return static_cast<int>(len);
  return _inner->write(text, len);
}

int Filter_console::char_avail()
{
  if (!_inner->input_enabled())
    return -1;
  if (_buffered)
    return 1;
  return _inner->char_avail();
}

// Polls tries + 1 times with a pause between polls: tries = 2 reads three times and waits 50 us in
// all.
int Filter_console::getchar_timeout(Unsigned32 tries)
{
  if (!_inner->input_enabled())
    return -1;
  for (Unsigned32 i = 0;; ++i)
    {
      int c = _inner->getchar(false);
      if (c != -1 || i == tries)
        return c;
      delay_us(Short_wait_us);
    }
}

void Filter_console::append(int c)
{
  // Bytes beyond Buf_size are dropped, so a longer unknown sequence is replayed without its end.
  if (_buffered < Buf_size)
    _buf[_buffered++] = static_cast<unsigned char>(c);
}

int Filter_console::take_buffered()
{
  int c = _buf[0];
  --_buffered;
  for (unsigned i = 0; i < _buffered; ++i)
    _buf[i] = _buf[i + 1];
  return c;
}

// Drops the raw bytes that made up the key, which would otherwise be read again as input;
// _esc_state is left to the caller.
int Filter_console::recognised(int code)
{
  _buffered = 0;
  return code;
}

int Filter_console::next_char(bool blocking)
{
  if (_esc_state == Replaying && _buffered)
    return take_buffered();
  if (_esc_state == In_sequence)
    return getchar_timeout(_wait_tries);
  return _inner->getchar(blocking);
}

int Filter_console::final_key(int c)
{
  switch (c)
    {
    case 'A': return Key_up;
    case 'B': return Key_down;
    case 'C': return Key_right;
    case 'D': return Key_left;
    case 'F': return Key_end;
    case 'H': return Key_home;
    case 'P': return Key_f1;
    default: return -1;
    }
}

// Only the first number selects the key; without digits it is 0 and gives -1.
int Filter_console::tilde_key() const
{
  switch (_args[0])
    {
    case 1:
    case 7: return Key_home;
    case 2: return Key_insert;
    case 3: return Key_delete;
    case 4:
    case 8: return Key_end;
    case 5: return Key_page_up;
    case 6: return Key_page_down;
    case 11: return Key_f1;
    default: return -1;
    }
}

int Filter_console::idle_step(int c)
{
  if (c != Esc)
    return c;

  append(c);
  // Only a serial line splits a key into several bytes.
  if (!(_inner->get_attributes() & Uart))
    return recognised(Key_escape);

  // Only the silence after it tells a lone escape from the start of a sequence.
  int next = getchar_timeout(_wait_tries);
  if (next == -1)
    return recognised(Key_escape);

  append(next);
  if (next == 'O' || next == '[')
    {
      // Digits are added on to what _args holds, so numbers of the previous sequence must go
      // first.
      _arg_index = 0;
      for (auto &a : _args)
        a = 0;
      _esc_state = In_sequence;
    }
  else
    _esc_state = Replaying;
  return Read_on;
}

int Filter_console::sequence_step(int c)
{
  append(c);
  if (c >= '0' && c <= '9')
    {
      // "11" gives 1, then 1 * 10 + 1 = 11, which tilde_key() maps to Key_f1. Digits of numbers
      // past Max_args are ignored.
      if (_arg_index < Max_args)
        _args[_arg_index] = _args[_arg_index] * 10 + (c - '0');
      return Read_on;
    }
  if (c == ';')
    {
      ++_arg_index;
      return Read_on;
    }

  _esc_state = Idle;
  if (c == '~')
    {
      int key = tilde_key();
      if (key != -1)
        return recognised(key);
      // An unknown key: drop the whole sequence, and read the next key.
      _arg_index = 0;
      _buffered = 0;
      return Read_on;
    }

  int key = final_key(c);
  if (key != -1)
    return recognised(key);

  // Not a sequence we know: hand out its raw bytes one by one.
  _esc_state = Replaying;
  return Read_on;
}

int Filter_console::getchar(bool blocking)
{
  for (unsigned passes = Nonblocking_passes;;)
    {
      if (!_inner->input_enabled())
        return -1;

      int c = next_char(blocking);
      if (!_buffered)
        {
          // This also ends a replay: its last byte empties the buffer and goes through
          // idle_step(), so after Esc Esc the first comes out raw and the second may begin a new
          // key.
          _esc_state = Idle;
          if (c == -1)
            return -1;
        }
      else if (c == -1)
        {
          // Silence within a sequence ends a blocking call with -1, while a nonblocking one
          // retries until its passes run out. State and bytes stay for the next call.
          if (_esc_state == Idle || blocking)
            return -1;
          c = Read_on;
        }

      int result = c;
      if (c != Read_on)
        switch (_esc_state)
          {
          case Replaying: return c;
          case Idle: result = idle_step(c); break;
          case In_sequence: result = sequence_step(c); break;
          }

      if (result != Read_on)
        return result;
      if (!blocking && --passes == 0)
        return -1;
    }
}
