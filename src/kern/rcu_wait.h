#pragma once
// Sleeping until a grace period has passed: the running context waits in
// Thread_lock_wait until every CPU went through a quiescent state, so that
// nothing read before the wait is still in use anywhere.

// The current context waits; call with the CPU lock held.
void rcu_wait();

// Boot: the kernel's objects wait like this when they are reaped.
void init_rcu_wait();
