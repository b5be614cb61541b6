#pragma once
// A property a fuzzer checks on every input: a broken one stops the run, and
// libFuzzer keeps the input that broke it.

#include <cstdio>
#include <cstdlib>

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
