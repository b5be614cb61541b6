// The kinds of objects factories create, by protocol label.

#include "kern/factory.h"

#include "kern/ipc_gate.h"
#include "kern/irq_semaphore.h"
#include "kern/irq_sender.h"
#include "kern/task.h"
#include "kern/thread.h"
#include "kern/thread_create.h"

void init_factory_types()
{
  // The slab must exist before a create request arrives, since create_factory allocates from it.
  Factory::init_slab();
  // Labels 0 and -10 share one function. Each entry lands at index -label, so -10 fills slot 10.
  Factory::register_type(0, create_ipc_gate);
  Factory::register_type(-10, create_ipc_gate);
  Factory::register_type(-11, create_task);
  Factory::register_type(-12, create_thread);
  Factory::register_type(-15, create_factory);
  Factory::register_type(-16, create_vm);
  Factory::register_type(-18, create_irq_sender);
  Factory::register_type(-20, create_semaphore);
}
