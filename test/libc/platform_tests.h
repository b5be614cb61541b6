#pragma once
// The groups of checks of the platform test program.

#ifdef __cplusplus
extern "C" {
#endif

void test_formats(void);
void test_output(void);
void test_memory(void);
void test_exceptions(void);
void test_type_information(void);
void test_statics(void);
void test_errno(void);
void test_clock(void);
void test_jumps_and_threads(void);
void test_posix_calls(void);

#ifdef __cplusplus
}
#endif
