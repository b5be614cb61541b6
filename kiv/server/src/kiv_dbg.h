#pragma once
// The root task's debug records: component "KIV", one mask each.

#include "q7/dbg.h"

namespace Kiv {

inline constexpr Vorq::Dbg dbg_info{ 0x1, "KIV", nullptr };
inline constexpr Vorq::Dbg dbg_warn{ 0x2, "KIV", nullptr };
inline constexpr Vorq::Dbg dbg_boot{ 0x4, "KIV", nullptr };
inline constexpr Vorq::Dbg dbg_server{ 0x10, "KIV", nullptr };
inline constexpr Vorq::Dbg dbg_exceptions{ 0x20, "KIV", nullptr };
inline constexpr Vorq::Dbg dbg_fs{ 0x200, "KIV", "fs" };
inline constexpr Vorq::Dbg dbg_ns{ 0x400, "KIV", "ns" };

// The root task's first debug level, until "--debug=" replaces it.
enum : unsigned { Initial_debug_level = 3 };

}
