#pragma once
// The stand-in root pager's interrupt objects made through the root
// factory: an IRQ sender bound to its own thread, triggered and received
// as a message, and a semaphore counted up and down.

#include "stand_in_io.h"

namespace Stand_in {

void check_irq_objects();

// A request of opcode op for gsi to the interrupt-controller object icu,
// naming the IRQ object in slot: the reply tag.
Mword icu_request(Mword icu, Mword op, Mword gsi, Mword slot);
// Binds the IRQ sender in slot sender to the thread in slot thread with
// label: the reply tag.
Mword bind_to_thread(Mword sender, Mword thread, Mword label);

// An IRQ sender bound to the own thread and to the log's pin, which the
// kernel raises when keys arrive in its empty key ring: 0 when both binds
// succeeded.
Mword bind_key_irq();
// Waits for that sender's next message: its tag, and the label in *label.
Mword wait_key_irq(Mword *label);

// The benchmark figures of a software trigger received by the bound
// thread in the same call, and of a semaphore's up and down.
void bench_irq_objects();

}
