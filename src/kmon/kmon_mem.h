#pragma once
// How the debugger reads and writes memory while the system is stopped:
// the kernel's, a task's, or physical memory, through the kernel's own
// mapping where it has one and through the debugger's window otherwise.

#include "types/types.h"

class Task;

// An address space as the debugger names it: null (or the kernel task)
// the kernel, Kmon_physical physical memory, otherwise a task.
Task *const Kmon_physical = reinterpret_cast<Task *>(1);

struct Kmon_address
{
  Address address;
  Task *space;
};

// The part of an access the copy handles in one step: the pointer to its
// first byte, or null when the address is not accessible.
typedef void *(*Kmon_access_fn)(Task *space, Address a, bool write, Mword len);
// Moves len bytes between memory at mem and buf (into mem when write) and
// makes written bytes visible to instruction fetch: 0, or -1 when the
// memory did not answer.
typedef int (*Kmon_move_fn)(void *mem, void *buf, Mword len, bool write);

// Copies len bytes between buf and the space, split at 4-KiB boundaries
// (each page translated on its own): 0, or -1 when a part is not
// accessible or the range passes the top of the address space.
int dbg_copy_pages(Task *space, Address a, void *buf, Mword len, bool write, Kmon_access_fn access,
                   Kmon_move_fn move);

namespace Kmon {

// A kernel pointer to the byte at a of space, or null.
void *access_ptr(Task *space, Address a, bool write, Mword len);
// 0, or -1 when an address is not accessible.
int peek_task(Task *space, Address a, void *buf, Mword len);
int poke_task(Task *space, Address a, void const *buf, Mword len);
// A value of size bytes at kernel address a.
int peek(Address a, void *value, Mword size);
int poke(Address a, void const *value, Mword size);

// Maps the window; before it only kernel-mapped memory is reachable.
void init_window();

}

// The disassembler of the dump: there is none, it shows nothing.
int dbg_disassemble(Task *space, Address a);

// "kernel", "physical" or "task D:<id>".
void Kmon_space_name(Task *space, char *buf, unsigned size);
