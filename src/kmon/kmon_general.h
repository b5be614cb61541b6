#pragma once
// The general commands: leave ("g"), help ("h", "?"), command mode
// ("*") and stop ("^").

// Builds the modules of "*", "g", "h" and "^", in that order.
void kmon_init_general();
