#pragma once
// Board services the generic kernel calls.

// Resets the board through its watchdog; never returns.
[[noreturn]] void platform_reset();
