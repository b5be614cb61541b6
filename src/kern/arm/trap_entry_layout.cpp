// The constants of the trap entry's short system-call path, checked against
// the definitions they stand for: a change of the context's layout, the
// state flags or the system-call table fails the build here instead of
// sending system calls astray.

#include "kern/arm/trap_entry_layout.h"

#include "kern/context.h"
#include "kern/syscall_entry.h"
#include "kern/thread_state.h"
#include "kern/arm/trap_route.h"
#include "kern/arm/trap_state.h"

// The entry reads private words of the context; it is a friend for that.
class Context_layout
{
  // GCC lays out a class without virtual bases in declaration order, as
  // for a standard-layout one; the access-control mix is all that makes
  // offsetof conditionally supported here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  static_assert(__builtin_offsetof(Context, _state) == CONTEXT_STATE);
  static_assert(__builtin_offsetof(Context, _cpu) == CONTEXT_CPU);
  static_assert(__builtin_offsetof(Context, _home_cpu) == CONTEXT_HOME_CPU);
#pragma GCC diagnostic pop
  static_assert(sizeof(Context::_state) == 4 && sizeof(Context::_cpu) == 4
                && sizeof(Context::_home_cpu) == 4);
};

static_assert(TRAP_STATE_IN_BLOCK == Context::Size - sizeof(Trap_state));
static_assert(TRAP_STATE_RETURN_FRAME == __builtin_offsetof(Trap_state, usp));
static_assert(THREAD_CANCEL == Thread_cancel);
static_assert(THREAD_ALIEN_OR_VCPU_USER == (Thread_alien | Thread_vcpu_user));
static_assert(HSR_IL == Hsr_il);
static_assert(HSR_SVC_IMM0 == Ec_svc32 << Hsr_ec_shift);
static_assert(SYSCALL_NR_LAST == Q7_SYSCALL_CACHE_OP && !(SYSCALL_NR_LAST & (SYSCALL_NR_LAST + 1)));
static_assert(sizeof(sys_call_table) / sizeof(sys_call_table[0]) == SYSCALL_NR_LAST + 1);
