#pragma once
/* The signal test's own backtrace service: a plain kernel thread of the
 * program, whose gate goes into the environment's backtrace word. */

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or the step that failed. */
int start_backtrace_service(void);

#ifdef __cplusplus
}
#endif
