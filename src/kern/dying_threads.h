#pragma once
// Test builds count the threads whose kill has begun and which are not yet
// reaped, over every CPU: a killed thread still ends what it was doing (a
// deletion it started tears its objects down to the end), so kernel memory
// is at rest only once none is left. Other builds count nothing.

#include "types/types.h"

namespace Dying_threads {

#ifdef Q7_TEST_BUILD
extern Mword count;
inline void kill_begun() { __atomic_fetch_add(&count, 1, __ATOMIC_RELAXED); }
inline void reaped() { __atomic_fetch_sub(&count, 1, __ATOMIC_RELEASE); }
inline Mword dying() { return __atomic_load_n(&count, __ATOMIC_ACQUIRE); }
#else
inline void kill_begun() {}
inline void reaped() {}
#endif

}
