#include "kern/per_cpu_data.h"

// Placed by the linker script around every input section .per_cpu_data.
extern "C" char _per_cpu_data_start[], _per_cpu_data_end[];

Per_cpu_section per_cpu_section()
{
  return Per_cpu_section{_per_cpu_data_start, Mword(_per_cpu_data_end - _per_cpu_data_start)};
}
