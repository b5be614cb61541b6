/*
 * Stands in for the kernel's IPC entry, the UTCB lookup and the clock, so the library runs as an
 * ordinary host program. A system call is recorded first, then sent by its selector to a sleep, a
 * bare reply, a wait on the scripted messages, or a fake object. Sleeping and waiting move the
 * shared clock forward instead of blocking.
 */
#include "fake_kernel.h"

#include <cstring>

#include "q7/kip_clock.h"

namespace Fake {

namespace {

// One per thread, so reset() clears only that of the thread which calls it.
thread_local q7_utcb utcb;
Kernel the_kernel;

enum : uint64_t { Forever = ~0ull };

}

Kernel &kernel()
{
  return the_kernel;
}

void Kernel::reset()
{
  std::lock_guard<std::recursive_mutex> g(_lock);
  clock = 0;
  sleep_error = Error_receive_timeout;
  objects.clear();
  self = nullptr;
  incoming.clear();
  _calls.clear();
  memset(&utcb, 0, sizeof(utcb));
}

std::vector<Call> Kernel::calls()
{
  std::lock_guard<std::recursive_mutex> g(_lock);
  return _calls;
}

std::vector<Call> Kernel::calls_to(unsigned slot)
{
  std::vector<Call> r;
  // Selectors with the self flag are left out, as their index bits name no slot in the object
  // table.
  for (Call const &c : calls())
    if (!(c.sel & Q7_CAP_SEL_SELF) && (c.sel >> Q7_CAP_SEL_INDEX_SHIFT) == slot)
      r.push_back(c);
  return r;
}

std::vector<Call> Kernel::replies()
{
  std::vector<Call> r;
  for (Call const &c : calls())
    if (c.sel == Q7_SEL_REPLY || c.sel == Q7_SEL_REPLY_AND_WAIT)
      r.push_back(c);
  return r;
}

q7_ipc_result Kernel::fail(q7_utcb *u, q7_umword_t error)
{
  u->error = error;
  return { Q7_MSGTAG_ERROR, 0 };
}

// The end of a receive under timeout: Forever, or the absolute time.
uint64_t Kernel::rcv_expiry(q7_utcb const *u, q7_timeout_t timeout) const
{
  uint16_t half = q7_timeout_rcv(timeout);
  if (half == Q7_TIMEOUT_HALF_NEVER)
    return Forever;
  if (half & Q7_TIMEOUT_HALF_ABS)
    {
      // An absolute timeout carries only an index; the time itself lies in two buffer registers,
      // low word first.
      unsigned br = Q7_UTCB_ABS_TIMEOUT_BR(half & Q7_TIMEOUT_ABS_INDEX_MASK);
      return u->br[br] | (uint64_t(u->br[br + 1]) << 32);
    }
  uint64_t m = half & Q7_TIMEOUT_MANTISSA_MASK;
  unsigned e = (half >> Q7_TIMEOUT_EXP_SHIFT) & Q7_TIMEOUT_EXP_MASK;
  // A relative timeout is mantissa times a power of two: mantissa 5 with exponent 3 ends 40
  // microseconds from now.
  return clock + (m << e);
}

q7_ipc_result Kernel::sleep(q7_utcb *u, q7_timeout_t timeout)
{
  uint64_t until = rcv_expiry(u, timeout);
  if (until == Forever)
    throw Blocked_forever();
  // An absolute time may already have passed, and the clock must not run backwards.
  if (until > clock)
    clock = until;
  if (!sleep_error)
    return { 0, 0 };
  return fail(u, sleep_error);
}

q7_ipc_result Kernel::wait(q7_utcb *u, q7_timeout_t timeout)
{
  uint64_t until = rcv_expiry(u, timeout);
  // A message due exactly at the expiry is still delivered; a later one stays queued for the next
  // wait.
  if (incoming.empty() || incoming.front().at > until)
    {
      if (until == Forever)
        throw Script_done();
      if (until > clock)
        clock = until;
      return fail(u, Error_receive_timeout);
    }
  Incoming m = incoming.front();
  incoming.pop_front();
  if (m.at > clock)
    clock = m.at;
  if (m.error)
    return fail(u, m.error);
  std::copy(m.words.begin(), m.words.end(), u->mr);
  return { m.tag, m.label };
}

q7_ipc_result Kernel::invoke_object(Call const &c, q7_utcb *u)
{
  Object *o = nullptr;
  if (c.sel == Q7_SEL_CALL_SELF)
    o = self ? &self : nullptr;
  else
    {
      auto it = objects.find(c.sel >> Q7_CAP_SEL_INDEX_SHIFT);
      o = it == objects.end() ? nullptr : &it->second;
    }
  // An empty slot fails like a call on a capability that does not exist.
  if (!o)
    return fail(u, Error_send_not_existent);
  Reply r = (*o)(c, u);
  if (r.error)
    return fail(u, r.error);
  return { r.tag, r.label };
}

q7_ipc_result Kernel::syscall(q7_msgtag_t tag, q7_cap_sel_t sel, q7_timeout_t timeout)
{
  // The lock stays held while a fake object runs, so it has to be recursive for an object that
  // makes calls itself.
  std::lock_guard<std::recursive_mutex> g(_lock);
  q7_utcb *u = &utcb;
  // The UTCB is copied before dispatch because the reply overwrites the same registers. Recording
  // at this point also keeps calls that end in an exception.
  Call c{ tag, sel, timeout, *u };
  _calls.push_back(c);
  if (sel == Q7_SEL_RECV_NOBODY)
    return sleep(u, timeout);
  if (sel == Q7_SEL_REPLY)
    return { 0, 0 };
  if (sel == Q7_SEL_REPLY_AND_WAIT || sel == Q7_SEL_OPEN_WAIT)
    return wait(u, timeout);
  return invoke_object(c, u);
}

}

extern "C" q7_ipc_pair q7_ipc_syscall(q7_msgtag_t tag, q7_umword_t, q7_cap_sel_t sel,
                                      q7_timeout_t timeout, q7_umword_t, q7_umword_t)
{
  q7_ipc_result const r = Fake::kernel().syscall(tag, sel, timeout);
  return q7_ipc_pair_of(r.tag, r.label);
}

extern "C" q7_utcb *q7_current_utcb(void)
{
  return &Fake::utcb;
}

extern "C" uint64_t q7_kip_clock_us(void)
{
  return Fake::kernel().clock;
}
