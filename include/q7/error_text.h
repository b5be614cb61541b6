#pragma once
/* One table of texts for every error code of the system. */

#ifdef __cplusplus
extern "C" {
#endif

/* The text of code, null for a code of a known range without a text, and
 * "bad, unknown runtime error" outside the ranges. */
char const *q7_error_text(long code);

#ifdef __cplusplus
}
#endif
