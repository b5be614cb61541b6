// Memory and string routines. The compiler must not turn these loops back
// into calls of the very functions they implement.

#include "lib/libc_k/string_ops.h"

#include <stdint.h>

#define NO_LIBCALLS __attribute__((optimize("no-tree-loop-distribute-patterns")))

namespace Libc_k {
namespace {

using Word = uintptr_t;
// A word that may alias any object, for the word-wise loops.
typedef Word __attribute__((may_alias)) Alias_word;

#if defined(__arm__)
enum : size_t { Fill_block = 32 * sizeof(Word) };
#endif

// True when both addresses sit on a word boundary.
bool both_aligned(void const *a, void const *b)
{
  return ((reinterpret_cast<Word>(a) | reinterpret_cast<Word>(b)) & (sizeof(Word) - 1)) == 0;
}

}

// Copies n bytes forward, word by word where both sides allow it; returns dst.
NO_LIBCALLS void *memcpy(void *dst, void const *src, size_t n)
{
  auto *d = static_cast<unsigned char *>(dst);
  auto const *s = static_cast<unsigned char const *>(src);
  if (both_aligned(d, s))
    for (; n >= sizeof(Word); n -= sizeof(Word), d += sizeof(Word), s += sizeof(Word))
      *reinterpret_cast<Alias_word *>(d) = *reinterpret_cast<Alias_word const *>(s);
  while (n--)
    *d++ = *s++;
  return dst;
}

// Copies n bytes between possibly overlapping areas; returns dst.
NO_LIBCALLS void *memmove(void *dst, void const *src, size_t n)
{
  auto *d = static_cast<unsigned char *>(dst);
  auto const *s = static_cast<unsigned char const *>(src);
  if (d <= s || d >= s + n)
    return memcpy(dst, src, n);
  // Overlap with the destination above the source: copy from the end.
  while (n--)
    d[n] = s[n];
  return dst;
}

// Fills n bytes with the byte c; returns dst.
NO_LIBCALLS void *memset(void *dst, int c, size_t n)
{
  auto *d = static_cast<unsigned char *>(dst);
  auto const byte = static_cast<unsigned char>(c);
  for (; n && (reinterpret_cast<Word>(d) & (sizeof(Word) - 1)); --n)
    *d++ = byte;
  Word const pattern = byte * (~Word(0) / 0xff);
#if defined(__arm__)
  // Page-sized fills (fresh tables, fresh UTCB areas) are the common case:
  // 32 words a round in four stores of eight registers.
  if (n >= Fill_block)
    {
      size_t rounds = n / Fill_block;
      n %= Fill_block;
      asm volatile("mov r3, %[p]\n\tmov r4, %[p]\n\tmov r5, %[p]\n\tmov r6, %[p]\n\t"
                   "mov r8, %[p]\n\tmov r10, %[p]\n\tmov r12, %[p]\n\tmov lr, %[p]\n"
                   "1:\tstmia %[d]!, {r3, r4, r5, r6, r8, r10, r12, lr}\n\t"
                   "stmia %[d]!, {r3, r4, r5, r6, r8, r10, r12, lr}\n\t"
                   "stmia %[d]!, {r3, r4, r5, r6, r8, r10, r12, lr}\n\t"
                   "stmia %[d]!, {r3, r4, r5, r6, r8, r10, r12, lr}\n\t"
                   "subs %[rounds], %[rounds], #1\n\t"
                   "bne 1b"
                   : [d] "+r"(d), [rounds] "+r"(rounds)
                   : [p] "r"(pattern)
                   : "r3", "r4", "r5", "r6", "r8", "r10", "r12", "lr", "cc", "memory");
    }
#endif
  // Four words a round for the rest (for all of it on other hosts).
  for (; n >= 4 * sizeof(Word); n -= 4 * sizeof(Word), d += 4 * sizeof(Word))
    {
      auto *const w = reinterpret_cast<Alias_word *>(d);
      w[0] = pattern;
      w[1] = pattern;
      w[2] = pattern;
      w[3] = pattern;
    }
  for (; n >= sizeof(Word); n -= sizeof(Word), d += sizeof(Word))
    *reinterpret_cast<Alias_word *>(d) = pattern;
  while (n--)
    *d++ = byte;
  return dst;
}

// Compares n bytes as unsigned chars; returns <0, 0 or >0.
int memcmp(void const *a, void const *b, size_t n)
{
  auto const *x = static_cast<unsigned char const *>(a);
  auto const *y = static_cast<unsigned char const *>(b);
  for (; n; --n, ++x, ++y)
    if (*x != *y)
      return *x - *y;
  return 0;
}

// Returns the length of the string s.
NO_LIBCALLS size_t strlen(char const *s)
{
  char const *p = s;
  while (*p)
    ++p;
  return p - s;
}

// Returns the length of s, but at most max.
size_t strnlen(char const *s, size_t max)
{
  size_t n = 0;
  while (n < max && s[n])
    ++n;
  return n;
}

// Compares two strings as unsigned chars; returns <0, 0 or >0.
int strcmp(char const *a, char const *b)
{
  return strncmp(a, b, SIZE_MAX);
}

// Compares at most n characters of two strings; returns <0, 0 or >0.
int strncmp(char const *a, char const *b, size_t n)
{
  for (; n; --n, ++a, ++b)
    {
      auto const x = static_cast<unsigned char>(*a);
      auto const y = static_cast<unsigned char>(*b);
      if (x != y || !x)
        return x - y;
    }
  return 0;
}

// Returns the first c in s (the terminator counts), or null.
char *strchr(char const *s, int c)
{
  auto const wanted = static_cast<char>(c);
  for (;; ++s)
    {
      if (*s == wanted)
        return const_cast<char *>(s);
      if (!*s)
        return nullptr;
    }
}

}
