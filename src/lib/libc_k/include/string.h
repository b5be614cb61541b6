/*
 * Declares the memory and string routines with C linkage, so that C and C++ callers reach the same
 * definitions.
 */
#pragma once
// Memory and string routines of the kernel's C library.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The areas must not overlap; memmove handles that case.
void *memcpy(void *dst, void const *src, size_t n);
void *memmove(void *dst, void const *src, size_t n);
void *memset(void *dst, int c, size_t n);
int memcmp(void const *a, void const *b, size_t n);
size_t strlen(char const *s);
size_t strnlen(char const *s, size_t max);
int strcmp(char const *a, char const *b);
int strncmp(char const *a, char const *b, size_t n);
char *strchr(char const *s, int c);

#ifdef __cplusplus
}
#endif
