#pragma once
// The runtime's part of a program's start, before anything of the program
// may print or open: the counting capability allocator over the slots from
// the environment's first free one, then the file system over the
// environment, which takes over the C library's file calls. A static
// program builds it at the start of its static construction; a
// dynamically linked one in its dynamic loader, before the loader opens
// the program's libraries through it.

namespace Vorq {

// Builds both from the aux values (vorq_aux_init); without an environment
// the C library keeps its calls as they are.
void start_program_files();

}
