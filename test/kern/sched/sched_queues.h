#pragma once
// Every CPU's ready, timeout and pending-request queue empty again, and no
// kernel thread recorded: the state each scheduling test starts from.

void reset_sched_queues();
