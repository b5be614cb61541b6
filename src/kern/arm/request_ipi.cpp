// The request interrupt that tells a CPU its pending-request queue has work.

#include "kern/context.h"
#include "kern/arm/gic.h"

namespace {

enum : Mword { Ipi_request = 2 };

}

void send_request_ipi(Cpu_number cpu)
{
  primary_gic()->send_ipi(cpu, Ipi_request);
}
