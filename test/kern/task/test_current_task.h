#pragma once
// The task of the "running thread" for tests that invoke kernel objects
// without threads: the test names the calling task.

class Task;

namespace Test_current_task {
extern Task *task;
}
