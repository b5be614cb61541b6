#pragma once
// Who holds capabilities to a kernel object: the browser's "m" on an
// object, "dumpmapdbobjs" over all of them, and the debugger object's
// request that copies the same as binary records into the caller's memory.

void kmon_init_object_mappings();
