#pragma once
// Test builds run a few instructions in user mode under a fresh address
// space and see its traps before the trap dispatcher does.

#ifdef Q7_TEST_BUILD

#include "types/types.h"

struct Trap_state;

// When set, the trap dispatcher calls it first; true: the trap was handled
// and the user code goes on.
extern bool (*test_user_trap_hook)(Trap_state *ts);

// The user-mode scenarios after the banner (scenario numbers from 20).
void run_user_test_scenario(Unsigned32 scenario);

// Waits with interrupts on until a '.' arrives in the key ring, then
// prints the ring's bytes.
void test_key_ring();

#endif
