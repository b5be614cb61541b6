#pragma once
// A small checker for the platform test program, which runs over musl and
// so cannot use GoogleTest (built for glibc's libstdc++): each failed check
// prints its place and the program fails at the end.

#ifdef __cplusplus
extern "C" {
#endif

extern int check_failures;
void check_failed(char const *file, int line, char const *what);

#ifdef __cplusplus
}
#endif

#define CHECK(c) ((c) ? (void)0 : check_failed(__FILE__, __LINE__, #c))
