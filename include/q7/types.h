#pragma once
/* Word types of the kernel interface as user programs see it. */

#include <stdint.h>

typedef uint32_t q7_umword_t;
typedef int32_t q7_mword_t;
