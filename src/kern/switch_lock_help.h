#pragma once
// Helping for Switch_lock: a waiter lends its CPU, time and priority to the
// lock owner, and the owner gives the CPU back when it lets go.

// Installs the helping scheduler side into Switch_lock (boot, before the
// boot CPU's kernel thread enables the locks).
void switch_lock_help_init();
