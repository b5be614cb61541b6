#pragma once
// The debugger's set-up while the kernel boots.

// Init-table step after boot stage 2: the modules and their categories,
// the push console, and the trap hook, which makes the debugger live.
void kmon_init();
// Priority-constructor step: the per-CPU records of every further CPU.
void kmon_init_cpus();

// Builds the push console and puts it first in the kernel console.
void kmon_register_push_console();
