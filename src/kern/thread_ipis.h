#pragma once
// The inter-processor interrupts' objects and handlers: the pending-request
// queue, the cross-CPU calls, the debugger's stop and a tick.

// Init-table step: attaches the four IPI objects to their software
// interrupts; the boot stops when one cannot be attached.
void ipi_attach_all();
