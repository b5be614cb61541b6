#pragma once
// The stand-in root pager's interrupt objects made through the root
// factory: an IRQ sender bound to its own thread, triggered and received
// as a message, and a semaphore counted up and down.

namespace Stand_in {

void check_irq_objects();

// The benchmark figures of a software trigger received by the bound
// thread in the same call, and of a semaphore's up and down.
void bench_irq_objects();

}
