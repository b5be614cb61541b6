#pragma once
// The backtrace server's side of the loader's remote access: reading the
// dying program's memory, and ending the program.
//
// Both go to the loader's only server thread, which may be stuck (a fault
// it cannot resolve, a program gone): they have finite timeouts, so a
// stuck loader costs one backtrace, not the service of every later one.

#include "q7/ipc.h"

enum : unsigned long { Remote_timeout_us = 1000000 };

// The read callback the unwinder is given.
using Remote_read = long (*)(q7_umword_t address, q7_umword_t *value, int write,
                             Q7::Cap remote_access);

// Reads the word at address into *value; 0, the peer's error, -2000 minus
// the IPC error's kind, or -1001 for a malformed reply. Writes are refused
// with -1.
long remote_read(q7_umword_t address, q7_umword_t *value, int write, Q7::Cap remote_access);

// Asks the loader to end the program with exit status 68; the outcome is
// not looked at (the program may be gone already).
void send_exit(Q7::Cap remote_access, q7_utcb *u);
