#pragma once
// The ring behind the console buffer: the last bytes the kernel wrote,
// shown again as the last lines, all lines, or the lines holding a text.

#include <stddef.h>

class Kmon_console_ring
{
public:
  // Works on size bytes at buf (none when buf is null or size 0).
  void attach(char *buf, unsigned size)
  {
    _buf = size ? buf : nullptr;
    _size = _buf ? size : 0;
    _pos = _fill = 0;
  }

  // Appends len bytes; of a write longer than the ring its last bytes stay.
  void write(char const *text, size_t len);

  // Prints the last n lines; n <= 0 prints everything, with the pager.
  void show(int n) const;
  // Prints every line that contains text, each occurrence highlighted.
  void search(char const *text) const;

  bool exists() const { return _buf; }
  unsigned fill() const { return _fill; }

private:
  // Byte i of the recorded text, 0 being the oldest.
  char at(unsigned i) const { return _buf[(_pos + _size - _fill + i) % _size]; }
  // Prints bytes [from, to) of the recorded text.
  void print(unsigned from, unsigned to) const;
  // The no-buffer and empty-buffer notes; true when one was printed.
  bool nothing_to_show() const;

  char *_buf = nullptr;
  unsigned _size = 0;
  unsigned _pos = 0;     // where the next byte goes
  unsigned _fill = 0;    // bytes recorded, at most _size
};
