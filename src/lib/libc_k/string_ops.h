#pragma once
// The memory and string routines of the kernel's C library. They live in
// their own namespace so that host tests can run them beside the host's C
// library; the kernel exports them under the C names (c_names.cpp).

#include <stddef.h>

namespace Libc_k {

void *memcpy(void *dst, void const *src, size_t n);
void *memmove(void *dst, void const *src, size_t n);
void *memset(void *dst, int c, size_t n);
int memcmp(void const *a, void const *b, size_t n);
size_t strlen(char const *s);
size_t strnlen(char const *s, size_t max);
int strcmp(char const *a, char const *b);
int strncmp(char const *a, char const *b, size_t n);
char *strchr(char const *s, int c);

}
