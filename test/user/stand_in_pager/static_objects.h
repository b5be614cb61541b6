#pragma once
// The stand-in root pager's checks of the static kernel objects at its
// initial capability slots 5 to 7: the kernel log, the interrupt-controller
// object and the scheduler object.

namespace Stand_in {

// Writes through the log and its output attributes, asks each object its
// info, and runs the table of bad requests; reports every answer.
void check_static_objects();

// Reads keys through the log until three bytes came, and reports them.
void read_keys();

// Refused requests to platform control, then the restart of the board.
void reset_board();

}
