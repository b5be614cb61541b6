#pragma once
// Raw output of the kernel's C library: bytes to the kernel console.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int ssize_t;

// Writes count bytes to the console; the descriptor is ignored (there is
// only the console). Returns count, or -1 when a console refused the text.
ssize_t write(int fd, void const *buf, size_t count);

#ifdef __cplusplus
}
#endif
