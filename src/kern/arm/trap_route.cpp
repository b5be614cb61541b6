#include "kern/arm/trap_route.h"

namespace {

using R = Trap_route;
constexpr R E = R::Exception;

// Classes 0 to 0x24; every class above goes to the exception handler.
constexpr R routes[Ec_data_abort_lower + 1] = {
  R::Undefined, E, E, E, E, E, E, R::Fpu_access,                      // 0x00
  E, E, E, E, E, E, E, E,                                              // 0x08
  E, R::Syscall, R::Syscall, E, E, R::Syscall, R::Syscall, E,          // 0x10
  E, E, E, E, E, E, E, E,                                              // 0x18
  R::Prefetch_abort, E, E, E, R::Data_abort,                           // 0x20
};

}

Trap_route trap_route(Mword hsr)
{
  Mword const ec = hsr_class(hsr);
  return ec < sizeof(routes) ? routes[ec] : E;
}
