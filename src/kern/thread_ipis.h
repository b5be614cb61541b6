#pragma once
// The inter-processor interrupt that tells a CPU its pending-request queue
// has work: contexts of that CPU with requests, remote state changes or
// migrations for it.

// Init-table step: attaches the request IPI's object to its software
// interrupt; the boot stops when that fails.
void ipi_attach_all();
