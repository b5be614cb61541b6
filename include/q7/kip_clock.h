#pragma once
/* The kernel's microsecond clock as user programs read it: executable code
 * in the kernel info page, the same clock absolute IPC timeouts use. */

#include <stdint.h>

#include "q7/types.h"

enum
{
  Q7_KIP_CLOCK_OFFSET = 0x900,
  Q7_KIP_DEFAULT_ADDRESS = 0xaffff000u,
};

#ifdef __cplusplus
extern "C" {
#endif

/* Where the KIP is mapped; start-up replaces the default from the aux vector. */
extern q7_umword_t q7_kip_address;

/* Microseconds since boot. */
uint64_t q7_kip_clock_us(void);

#ifdef __cplusplus
}
#endif
