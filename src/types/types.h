#pragma once
// Kernel base types. The kernel is 32-bit ARM; these names make the width
// of every field visible at the place it is declared.

#include <stddef.h>
#include <stdint.h>

typedef uint32_t Mword;
typedef int32_t Smword;
typedef uint32_t Address;
typedef uint8_t Unsigned8;
typedef uint16_t Unsigned16;
typedef uint32_t Unsigned32;
typedef uint64_t Unsigned64;
typedef int8_t Signed8;
typedef int16_t Signed16;
typedef int32_t Signed32;
typedef int64_t Signed64;

enum : Mword { Mword_bits = 32 };
