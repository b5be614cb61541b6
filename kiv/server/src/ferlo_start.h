#pragma once
// Test builds: the backtrace server rom/ferlo started before the init
// program, on a gate that the init program gets as its backtrace service.

namespace Kiv {

class Object_pool;

// Makes the gate, starts rom/ferlo with it under "ferlo" and the right to
// bind it, then the init program's first run with it in environment word
// 8 (without that right); every further run starts once the last one's
// exit is reported. Throws as Loader::start.
void start_with_ferlo(Object_pool *pool, unsigned runs);

}
