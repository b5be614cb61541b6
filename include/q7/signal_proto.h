#pragma once
// The loader's signal interface as the C library and the loader both
// speak it: the opcode in word 0, threads named by capability items.

namespace Q7::Signals {

enum : long { Protocol = 0x400A };

enum Op : unsigned long
{
  Op_setup_thread = 0,
  Op_remove_thread = 1,
  Op_sigaction = 2,
  Op_sigaltstack = 3,
  Op_sigprocmask = 4,
  Op_sigpending = 5,
  Op_setitimer = 6,
  Op_getitimer = 7,
  // Makes a signal pending for a thread (with an item) or the program.
  Op_kill = 8,
};

// Op_kill's word 2: the thread is another, and a call it waits in is
// cancelled so that it takes the signal at once.
constexpr unsigned long Kill_cancel = 1;

// Flags (or how) that ask for the current value and change nothing.
constexpr unsigned long Query = 0xffffffff;

}
