#pragma once
// The trace buffer's set-up at the debugger's start.

// Maps the status page and the ring, sized by the kernel options, and
// clears it; once. A size that cannot be had stops the system.
void tbuf_init();
