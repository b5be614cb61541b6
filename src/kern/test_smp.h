#pragma once
// Board tests of the paths between two CPUs, with user threads of the IPC
// board tests' tasks and kernel-mode threads.

// Moves threads between CPUs: one while it runs, one while it waits in
// IPC with a timeout and owns the FPU.
void test_migration();

// Deletes a task whose thread runs on the other CPU.
void test_remote_deletion();

// Waits for grace periods that need both CPUs' quiescent states.
void test_rcu_across_cpus();

// Moves a thread to the other CPU while it waits for a grace period.
void test_grace_period_migration();

// Reads the consumed time of a thread on the other CPU and starts it
// anew through the thread protocol.
void test_remote_thread_protocol();

// Rolls the VMIDs over while a space is active on the other CPU.
void test_vmid_rollover();

// Sends FPU state to a receiver of the other CPU that owns its FPU.
void test_fpu_message_across_cpus();
