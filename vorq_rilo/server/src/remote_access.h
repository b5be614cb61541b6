#pragma once
// The program's memory as the backtrace server reads it through the
// loader: reads of 1 to 8 bytes at any address, each page they touch made
// present first, so that the loader never faults on the program's memory.

#include <cstdint>

namespace Rilo {

enum : long
{
  Proto_remote_access = 0x400C,
  Remote_read = 0,
  Remote_write = 1,
  Remote_exit = 2,
};

// The loader's side of the reads.
class Remote_memory
{
public:
  // Makes the page that holds address present, as for a read fault
  // there: 0 or a negative code.
  virtual long resolve(std::uint32_t address) = 0;
  // Copies bytes of the task's memory, present already.
  virtual void read(std::uint32_t address, void *to, unsigned bytes) = 0;
  // Ends the program with code (it does not come back in the loader).
  virtual void exit(long code) = 0;

protected:
  ~Remote_memory() = default;
};

class Remote_access
{
public:
  explicit Remote_access(Remote_memory &memory) : _memory(memory) {}

  // A request of the protocol: the reply label, with the reply's words in
  // reply (2 words for a read); -1000 for none.
  long dispatch(long label, std::uint32_t const *mr, unsigned words, unsigned items,
                std::uint32_t *reply);

  // The program's region map changed: a page read before may be gone.
  void forget_pages()
  {
    _remembered = 0;
    _next = 0;
  }

  // The value of width code width at address, zero-extended: 0, -22 for a
  // bad width, -12 when a page cannot be made present.
  long read(std::uint32_t address, unsigned width, std::uint64_t *value);

private:
  // An unwinder goes from a frame's code to its unwind table (whose search
  // may cross pages) and its stack, and on to the next frame's code: with
  // fewer pages remembered than a walk touches, almost every read would
  // make its page present again.
  enum : unsigned { Remembered_pages = 8 };

  long make_present(std::uint32_t address);
  bool remembers(std::uint32_t page) const;
  void remember(std::uint32_t page);

  Remote_memory &_memory;
  // The pages made present since the map last changed; when all slots are
  // taken, the oldest is replaced.
  std::uint32_t _resolved[Remembered_pages] = {};
  unsigned _remembered = 0;
  unsigned _next = 0;
};

}
