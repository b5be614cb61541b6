#pragma once
// The init table's step for the debugger's own objects: its heap, then the
// objects built on it, before any CPU can enter the debugger.

void kmon_init_objects();
