#pragma once
// The benchmark build reads the instruction count at the loader's first
// static initialiser, counted from the mark the root task set when it
// began to start the program; the others do nothing.

namespace Rilo {

// Instructions since the root task's mark, at the loader's start.
void note_loader_start();
// Prints the figure when the program's first argument asks for the parts.
void print_loader_start(int argc, char **argv);

}
