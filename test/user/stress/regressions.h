#pragma once
// Inputs with which the stress runs found faults of the kernel, each
// replayed as a case of its own; each prints one line.

void run_regressions();
