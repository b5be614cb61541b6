#pragma once
// The help screen and the pager of long output.

// Counts a line of output; after a screenful it asks the user and
// returns 0 when the output is to stop.
int dbg_pager(unsigned *counter);

// Lists every command with a help text by category.
void dbg_help();
