#pragma once
// What the debugger's input needs of the machine, apart from printing:
// the kernel's implementation polls the kernel console; host tests feed
// keys from a script.

// The console's next key, or -1 at once when none is waiting.
int dbg_poll_key();
// Waits a little for the next key (the idle hook while the debugger runs).
void dbg_idle();
// Signals the CPUs that have not yet stopped again.
void dbg_restop_cpus();
