#pragma once
// A program in the per-task loader's place that drives the root task's
// services as their client: scheduler proxies, DMA spaces, the
// framebuffer and the end of a child allocator with all it made. Each
// check prints "client: " lines, which the system test compares.

#include <initializer_list>

#include "q7/ipc.h"
#include "q7/re/env.h"

namespace Client {

enum : q7_umword_t
{
  Number = 0x40001,            // a typed number argument of 4 bytes
  Own_task = 0x1000,
  Page = 0x1000,
};

enum : int
{
  Proto_task = -11,
  Proto_thread = -12,
  Proto_scheduler = -14,
  Proto_icu = -1,
  Proto_dataspace = 0x4000,
  Proto_goos = 0x4003,
  Proto_dma = 0x4008,
  Proto_mem_alloc = 0x400B,
};

// The program's free capability slots, from the environment's first on.
void start_slots(Vorq::Env const *env);
q7_umword_t new_slot();

// One call: the words from MR0 on, then cap (unless 0) as a capability
// item with all rights; a capability may come back into rcv (unless 0).
// The IPC failure or the reply label.
long ask(q7_umword_t to, int proto, std::initializer_list<q7_umword_t> words, q7_umword_t cap = 0,
         q7_umword_t rcv = 0);

// A create through a factory (the memory allocator or the kernel's) into a
// new slot: the result, and the slot in *made.
long make(q7_umword_t factory, std::initializer_list<q7_umword_t> words, q7_umword_t *made);

// The capability of a named initial capability, or the invalid one.
q7_umword_t named(Vorq::Env const *env, char const *name);

// Message register i of the last answer.
q7_umword_t mr(unsigned i);

// A task of its own for a device's address space.
q7_umword_t device_task(Vorq::Env const *env);

void check_proxies(Vorq::Env const *env);
void check_dma(Vorq::Env const *env);
void check_framebuffer(Vorq::Env const *env);
void check_cascade(Vorq::Env const *env);

}
