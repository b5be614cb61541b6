#pragma once
// The vCPU upcalls that interrupt a running guest.

#include "kern/cpu_local.h"
#include "types/types.h"

class Thread;

// The interrupt upcall with label for thread t, which runs its guest on
// this CPU: it leaves through the upcall stub to its upcall handler.
void vcpu_irq_upcall(Thread *t, Mword label);

// The boot of CPU cpu: the virtual timer and maintenance interrupts.
void vcpu_irqs_attach(Cpu_number cpu);
