#pragma once
// Placement new without the hosted <new> header (the kernel has no C++ library).

#include <stddef.h>

#ifdef Q7_HOST_TEST
#include <new>
#else
inline void *operator new(size_t, void *p) noexcept { return p; }
inline void *operator new[](size_t, void *p) noexcept { return p; }
#endif
