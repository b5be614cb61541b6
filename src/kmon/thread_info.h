#pragma once
// The snapshot of a kernel thread that its line in the thread lists shows.

#include "kmon/thread_line.h"

class Thread;

void kmon_thread_info(Thread *t, Kmon_thread_info *i);
