#pragma once
// A property a fuzzer checks on every input: a broken one stops the run, and
// libFuzzer keeps the input that broke it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define FUZZ_CHECK(cond)                                                        \
  do                                                                            \
    {                                                                           \
      if (!(cond))                                                              \
        {                                                                       \
          std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__,        \
                       __LINE__, #cond);                                        \
          std::abort();                                                         \
        }                                                                       \
    }                                                                           \
  while (0)

// Takes n leading words of an input into head; false when it is shorter.
template<typename W, std::size_t N>
bool take_head(std::uint8_t const *&data, std::size_t &size, W (&head)[N])
{
  if (size < sizeof(head))
    return false;
  std::memcpy(head, data, sizeof(head));
  data += sizeof(head);
  size -= sizeof(head);
  return true;
}
