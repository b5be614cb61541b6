// The allocator over the heap back-end: many blocks of mixed sizes, each
// filled with its own pattern and checked before it is freed or resized.

#include "check.h"
#include "host_backends.h"
#include "platform_tests.h"
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct Block
{
  unsigned char *data;
  size_t size;
  unsigned char pattern;
};

constexpr unsigned Slots = 256;
constexpr unsigned Steps = 20000;
// Above the allocator's threshold for blocks of their own mapping.
constexpr size_t Large = 300 * 1024;

uint32_t lcg_state = 12345;
uint32_t next_random()
{
  lcg_state = lcg_state * 1664525u + 1013904223u;
  return lcg_state >> 8;
}

size_t random_size()
{
  uint32_t const r = next_random();
  if (r % 97 == 0)
    return Large + r % 4096;
  return 1 + r % (r % 7 == 0 ? 8192 : 256);
}

bool intact(Block const &b, size_t size)
{
  for (size_t i = 0; i < size; ++i)
    if (b.data[i] != static_cast<unsigned char>(b.pattern + i))
      return false;
  return true;
}

void fill(Block &b)
{
  for (size_t i = 0; i < b.size; ++i)
    b.data[i] = static_cast<unsigned char>(b.pattern + i);
}

void stress()
{
  static Block blocks[Slots];
  unsigned damaged = 0, failed = 0;
  for (unsigned step = 0; step < Steps; ++step) {
    Block &b = blocks[next_random() % Slots];
    if (b.data && !intact(b, b.size))
      ++damaged;
    if (b.data && next_random() % 3 == 0) {
      // Resizing keeps the common prefix.
      size_t const size = random_size();
      auto *p = static_cast<unsigned char *>(realloc(b.data, size));
      if (!p) {
        ++failed;
        continue;
      }
      b.data = p;
      size_t const kept = size < b.size ? size : b.size;
      if (!intact(b, kept))
        ++damaged;
      b.size = size;
    } else {
      free(b.data);
      b.size = random_size();
      b.data = static_cast<unsigned char *>(malloc(b.size));
      if (!b.data) {
        ++failed;
        continue;
      }
    }
    b.pattern = static_cast<unsigned char>(next_random());
    fill(b);
  }
  for (auto &b : blocks) {
    if (b.data && !intact(b, b.size))
      ++damaged;
    free(b.data);
    b.data = nullptr;
  }
  CHECK(damaged == 0);
  CHECK(failed == 0);
}

constexpr size_t Alignments[] = {16, 64, 4096};

void special_allocations()
{
  auto *zeroed = static_cast<unsigned char *>(calloc(1000, 3));
  CHECK(zeroed != nullptr);
  bool all_zero = true;
  for (int i = 0; i < 3000; ++i)
    all_zero &= zeroed[i] == 0;
  CHECK(all_zero);
  free(zeroed);

  for (size_t align : Alignments) {
    void *p = aligned_alloc(align, 3 * align);
    CHECK(p != nullptr && reinterpret_cast<uintptr_t>(p) % align == 0);
    free(p);
  }

  errno = 0;
  CHECK(malloc(SIZE_MAX / 2) == nullptr);
  CHECK(errno == ENOMEM);
}

// Small blocks come from the break, large ones from mappings of their own
// that go back when freed.
void heap_back_end_use()
{
  Host_backend_calls const before = host_backend_calls();
  void *large = malloc(Large);
  CHECK(large != nullptr);
  free(large);
  Host_backend_calls const after = host_backend_calls();
  CHECK(before.brk > 0);
  CHECK(after.map == before.map + 1);
  CHECK(after.unmap == before.unmap + 1);
}

} // namespace

void test_memory()
{
  stress();
  special_allocations();
  heap_back_end_use();
}
