#pragma once
// The stand-in root pager's interrupt objects made through the root
// factory: an IRQ sender bound to its own thread, triggered and received
// as a message, and a semaphore counted up and down.

namespace Stand_in {

void check_irq_objects();

}
