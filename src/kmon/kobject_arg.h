#pragma once
// The "%q" argument of the debugger's commands: at most 18 characters, hex
// digits or a "P" first, that name an object (kobj_parse_q); the value
// stored is the object's address, null for none.

// Registers "%q" with the argument parser.
void kmon_register_kobject_arg();
