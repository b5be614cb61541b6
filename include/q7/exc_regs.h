#pragma once
// The dying thread's exception state as the loader sends it with a
// backtrace request: 22 words.

#include "q7/types.h"

struct q7_exc_regs
{
  q7_umword_t pfa;    // fault address
  q7_umword_t err;    // error code
  q7_umword_t r[13];  // r0 to r12
  q7_umword_t sp;
  q7_umword_t ulr;
  q7_umword_t spare;
  q7_umword_t ip;     // pc
  q7_umword_t cpsr;
  q7_umword_t tpidruro;
  q7_umword_t tpidrurw;
};

enum : unsigned { Exc_state_words = 22 };

static_assert(sizeof(q7_exc_regs) == Exc_state_words * sizeof(q7_umword_t));
