// The tests call the objects' operations directly; the receive phase after
// an invocation belongs to the IPC engine and is not part of them.

#include "kern/kobject_serve.h"

void Kobject_invocation::receive_phase(Next, Unsigned8, Mword *) {}
