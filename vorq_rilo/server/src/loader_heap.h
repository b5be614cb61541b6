#pragma once
// The loader's heap: one dataspace behind the loader's image, handed out
// with a bump pointer as the C library's break. It never grows, so every
// region record and handler the loader makes comes out of it.

#include <cstdint>

namespace Rilo {

// What the heap needs from the loader: slots, memory and its region map.
class Heap_backend
{
public:
  // A capability slot, or a negative code.
  virtual long alloc_cap() = 0;
  virtual void free_cap(long cap) = 0;
  // A dataspace of size bytes into cap: 0 or a negative code.
  virtual long alloc_ds(long cap, std::uint32_t size) = 0;
  // cap attached read-write at exactly address: 0 or a negative code.
  virtual long attach(std::uint32_t address, std::uint32_t size, long cap,
                      char const *name) = 0;
  // One line of the error report, whole.
  virtual void report(char const *line) = 0;

protected:
  ~Heap_backend() = default;
};

class Loader_heap
{
public:
  enum : std::uint32_t { Size = 0x40000, Image_offset = 0x100000 };
  static constexpr std::uintptr_t Failed = ~std::uintptr_t(0);

  Loader_heap(Heap_backend &backend, std::uint32_t image_base)
  : _backend(backend), _start(image_base + Image_offset)
  {}

  // Makes the heap now: start-up calls it before it copies the root
  // task's regions, so that the copy holds the heap's region too. 0 or a
  // negative code (reported).
  long create() { return make(0); }
  bool exists() const { return _end != 0; }
  std::uint32_t start() const { return _start; }

  // As sbrk: the old break, moved by n, or Failed. The break never goes
  // below the heap's start or past its end, and two threads moving it at
  // once get disjoint ranges.
  std::uintptr_t more_core(long n);

private:
  // The heap, for a request of n bytes (0: start-up's own call).
  long make(long n);
  void report(long n, char const *message, long error = 0, bool with_error = false);
  std::uintptr_t move_break(long n);

  Heap_backend &_backend;
  std::uint32_t const _start;
  std::uint32_t _end = 0;
  std::uint32_t _brk = 0;
};

}
