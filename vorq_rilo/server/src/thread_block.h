#pragma once
// The C library's side of the loader's second thread. The program's first
// thread runs loader code (the ELF loading) beside the server thread, so
// the C library must lock its allocator, and that thread needs a thread
// block of its own: errno and the exception globals of the language run
// time live there.

#include <cstdint>

namespace Rilo {

// Turns the C library's allocator lock on; before the second thread runs.
void enable_libc_locks();

// A thread block for the second thread, a copy of the first one's with its
// own thread-local data and thread id; its thread pointer, or 0 when the
// block cannot be had.
std::uintptr_t make_thread_block(int thread_id);

// Sets the calling thread's thread pointer: the first thing the second
// thread does.
void enter_thread_block(std::uintptr_t thread_pointer);

}
