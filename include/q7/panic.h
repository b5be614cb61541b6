#pragma once
/* The runtime's fatal-error exit. */

#ifdef __cplusplus
extern "C" {
#endif

/* Writes message (at most 244 bytes) to the kernel log, has the thread's
 * exception handler told once, and then waits for ever. */
void vorq_panic(char const *message) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
