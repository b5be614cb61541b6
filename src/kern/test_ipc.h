#pragma once
// Board test of IPC between user threads of two tasks: a call and its
// reply, send timeouts, a reply that comes too late, sleeps, senders by
// priority, page faults answered with map items and an exception whose
// reply changes the thread's registers. The servers run on server_cpu,
// moved there once started; the clients on the calling CPU.

#include "kern/cpu_local.h"

void test_ipc(Cpu_number server_cpu);
// Calls and replies between two tasks that keep their own thread and FPU
// registers across each hand-over; the calls go through the echo's thread
// capability or through a gate bound to it.
// The client and the echo run on cpu.
void test_ipc_hand_over_registers(bool through_gate, Cpu_number cpu);
// The IPC fast path's hand-overs since the hand-over test began.
extern unsigned test_fast_ipc_hand_overs;
// The fault messages the fast path handed over, counted for the host tests.
extern unsigned test_fast_fault_hand_overs;
// The messages the fast path took without the message transfer although
// they hold items or go to a partner whose rest is in the kernel.
extern unsigned test_fast_road_sends;

// Board test of deleting a task with threads blocked in IPC: every thread
// and the task give their memory back.
void test_task_deletion();
