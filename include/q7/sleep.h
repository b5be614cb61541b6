#pragma once
/* Sleeping: a receive from nobody that only its timeout ends. */

#include <stdint.h>

#include "q7/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The relative receive half for us microseconds, the mantissa cut down to
 * its ten significant bits: 0x0400 for 0, 0 (forever) from 2^41 on. */
uint16_t q7_timeout_rel_floor_us(uint64_t us);

void q7_sleep(q7_umword_t ms);
void q7_usleep(uint64_t us);

/* Waits for ever (a receive from nobody without a timeout). */
void q7_block_forever(void) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
