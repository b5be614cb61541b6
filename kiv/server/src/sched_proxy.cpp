/*
 * Answers scheduler and interrupt-controller requests in the kernel's place: dispatch sorts them
 * by protocol label, and the handlers take arguments from u's message registers and leave their
 * reply there. Info queries and thread starts go through _cpus, the intersection of the CPUs the
 * kernel reports online and those the creator allows. The bitmaps are sized once from sched_view's
 * CPU count, which must therefore be set before a proxy is made and not grow afterwards. The view
 * also heads the list that links the proxies.
 */
#include "sched_proxy.h"
#include "error_codes.h"

#include <cstring>

#include "cpu_set.h"
#include "kernel_ops.h"
#include "object_pool.h"
#include "q7/kernel_stubs.h"
#include "q7/protocols.h"
#include "q7/runtime_error.h"

namespace Q7 {
// The interfaces a proxy answers for.
struct Scheduler
{};
struct Icu
{};
}

namespace Kiv {

namespace {

enum Sched_op : q7_umword_t { Op_info = 0, Op_run_thread = 1, Op_idle_time = 2 };

enum Icu_op : q7_umword_t
{
  Op_bind = 0,
  Op_unbind = 1,
  Op_icu_info = 2,
  Op_msi_info = 3,
  Op_unmask = 4,
  Op_mask = 5,
  Op_set_mode = 6,
};

enum : q7_umword_t { Thread_run_rights = 0x4 };

Q7::Type_info const icu_type = { &typeid(Q7::Icu), nullptr, 0, Sched_proxy::Icu_protocol };
Q7::Type_info const *const proxy_bases[] = { &icu_type };
Q7::Type_info const proxy_type = { &typeid(Q7::Scheduler), proxy_bases, 1, Sched_proxy::Protocol };

// Zero words still allocate one, so that a CPU count of 0 gives a real block; the bits start
// cleared.
std::uint32_t *bitmap(Malloc_container *from, unsigned words)
{
  std::size_t const bytes = (words ? words : 1) * sizeof(std::uint32_t);
  void *p = from->alloc(bytes);
  if (!p)
    throw Q7::Out_of_memory();
  std::memset(p, 0, bytes);
  return static_cast<std::uint32_t *>(p);
}

bool received_cap(Rcv_item const &i)
{
  return i.present && (i.control & Rcv_item::Kind_mask) == Rcv_item::Cap_received;
}

}

constinit Sched_view the_sched_view;

Sched_proxy::Sched_proxy(Object_pool *pool, Malloc_container *bitmaps, Server_object *behind)
: Server_object(pool, behind), _cpus(nullptr), _online(nullptr), _requested(nullptr)
{
  unsigned const words = cpu_words(sched_view().num_cpus);
  try
    {
      _cpus = bitmap(bitmaps, words);
      _online = bitmap(bitmaps, words);
      _requested = bitmap(bitmaps, words);
    }
  catch (...)
    {
      // A throwing constructor skips its destructor, so the bitmaps are given back here;
      // _requested is allocated last and holds nothing when an allocation fails.
      free_block(_cpus);
      free_block(_online);
      throw;
    }
  std::memset(_requested, 0xff, words * sizeof(std::uint32_t));
  rescan_cpus(q7_current_utcb());
  // Joins the list at its front. _prev_proxy holds the address of the pointer that names this
  // proxy, so the destructor unlinks the first and later ones alike.
  Sched_proxy *&head = sched_view().proxies;
  _next_proxy = head;
  if (head)
    head->_prev_proxy = &_next_proxy;
  _prev_proxy = &head;
  head = this;
}

Sched_proxy::~Sched_proxy()
{
  release_irq();
  free_block(_cpus);
  free_block(_online);
  free_block(_requested);
  *_prev_proxy = _next_proxy;
  if (_next_proxy)
    _next_proxy->_prev_proxy = _prev_proxy;
}

Q7::Type_info::Demand_t Sched_proxy::buffer_demand() const
{
  Q7::Type_info::Demand_t d;
  d.caps = 1;
  return d;
}

// Must run after a change to _online or _requested, as requests read _cpus alone.
void Sched_proxy::combine()
{
  for (unsigned i = 0; i < cpu_words(sched_view().num_cpus); ++i)
    _cpus[i] = _online[i] & _requested[i];
}

// CPUs without a mask word are denied: with 40 CPUs and n = 1, word 1 becomes 0 and CPUs 32 to 39
// drop out. Surplus words are ignored.
void Sched_proxy::set_requested(q7_umword_t const *masks, unsigned n)
{
  unsigned const words = cpu_words(sched_view().num_cpus);
  for (unsigned i = 0; i < words; ++i)
    _requested[i] = i < n ? masks[i] : 0;
  combine();
}

// Overwrites u's message and buffer registers, so a caller must have saved whatever it still needs
// from them.
void Sched_proxy::rescan_cpus(q7_utcb *u)
{
  Sched_view const &v = sched_view();
  unsigned const words = cpu_words(v.num_cpus);
  std::memset(_online, 0, (words ? words : 1) * sizeof(std::uint32_t));
  for (unsigned w = 0; w < words; ++w)
    {
      u->mr[0] = Op_info;
      u->mr[1] = w * 32;
      u->br[0] = 0;
      u->br[1] = 0;
      q7_msgtag_t const r = Q7::call(v.scheduler, q7_msgtag(Protocol, 2, 0, 0), u).tag;
      // Words not reached after a failure stay 0 from the memset, so their CPUs count as offline.
      if (Q7::reply_code(r, u, 3) < 0)
        break;
      q7_umword_t map = u->mr[0];
      // The last word may cover fewer than 32 CPUs: with 40, the mask is (1 << 8) - 1 = 0xff.
      if (w == words - 1 && v.num_cpus % 32)
        map &= (q7_umword_t(1) << (v.num_cpus % 32)) - 1;
      _online[w] = map;
    }
  combine();
}

// With offset 10 and limit 20, a request of 5 gives 15 and one of 30 gives 20; a negative limit
// gives 0.
std::uint32_t Sched_proxy::priority(q7_umword_t requested) const
{
  // The sum is taken whole, not wrapped: a huge request gets the limit,
  // and a negative result would read to the kernel as another form of
  // the parameters.
  long long p = (long long)_prio_offset + (long long)requested;
  if (p > _prio_limit)
    p = _prio_limit;
  return p < 0 ? 0 : std::uint32_t(p);
}

// Resetting _irq lets bind, unbind and the destructor call this whether or not an interrupt is
// bound.
void Sched_proxy::release_irq()
{
  if (_irq.is_valid())
    pool()->slots()->free(_irq, Q7::Cap(Q7_TASK_CAP), Object_pool::Unmap_everywhere);
  _irq = Q7::Cap();
}

// The zero timeouts keep the server from waiting for a receiver.
void Sched_proxy::notify(q7_utcb *u)
{
  if (_irq.is_valid())
    Q7::send(_irq, q7_msgtag(Icu_protocol, 0, 0, 0), u, Q7_TIMEOUT_BOTH_ZERO);
}

q7_msgtag_t Sched_proxy::dispatch(q7_msgtag_t tag, q7_umword_t, q7_utcb *u)
{
  switch (q7_msgtag_label(tag))
    {
    case Protocol:
      return sched_request(tag, u);
    case Icu_protocol:
      return icu_request(tag, u);
    case Q7_PROTO_META:
      return Q7::handle_meta_request(proxy_type, tag, u);
    default:
      return answer(Err_unknown_proto);
    }
}

q7_msgtag_t Sched_proxy::sched_request(q7_msgtag_t tag, q7_utcb *u)
{
  unsigned const words = q7_msgtag_words(tag);
  if (!words)
    return answer(Q7::Err_msg_too_short);
  switch (u->mr[0])
    {
    case Op_info:
      return info(tag, u);
    case Op_run_thread:
      return run_thread(tag, u);
    case Op_idle_time:
      return answer(words < 3 ? long(Q7::Err_msg_too_short) : long(Err_unknown_op));
    default:
      return answer(Err_unknown_op);
    }
}

q7_msgtag_t Sched_proxy::info(q7_msgtag_t tag, q7_utcb *u)
{
  if (q7_msgtag_words(tag) < 2)
    return answer(Q7::Err_msg_too_short);
  Sched_view const &v = sched_view();
  q7_umword_t const set_word = u->mr[1];
  if ((set_word & Cpu_set_word::Offset_mask) >= v.num_cpus)
    return answer(Err_range);
  u->mr[0] = cpu_info_map(_cpus, v.num_cpus, set_word);
  u->mr[1] = v.num_cpus;
  u->mr[2] = v.info_word;
  return answer(0, 3);
}

q7_msgtag_t Sched_proxy::run_thread(q7_msgtag_t tag, q7_utcb *u)
{
  if (q7_msgtag_words(tag) < 5 || !q7_msgtag_items(tag) || overlong(tag))
    return answer(Q7::Err_msg_too_short);
  if (!received_cap(received_item(tag, u)))
    return answer(Err_invalid);
  Sched_view const &v = sched_view();
  Run_cpus const c = cpu_run_set(_cpus, v.num_cpus, u->mr[1], u->mr[2]);
  // The client's CPU choice and priority are replaced by the narrowed ones; its last word passes
  // unchanged.
  q7_sched_param const p = { c.set_word, c.map, priority(u->mr[3]), u->mr[4] };
  q7_msgtag_t const r = q7_scheduler_run_thread(v.scheduler.cap(),
                                                q7_umword_t(Object_pool::Rcv_slot) | Thread_run_rights, &p, u);
  return answer(q7_msgtag_has_error(r) ? Q7::ipc_error_code(u) : long(q7_msgtag_label(r)));
}

q7_msgtag_t Sched_proxy::icu_request(q7_msgtag_t tag, q7_utcb *u)
{
  unsigned const words = q7_msgtag_words(tag);
  if (!words)
    return answer(Q7::Err_msg_too_short);
  switch (u->mr[0])
    {
    case Op_bind:
    case Op_unbind:
      {
        if (words < 2 || !q7_msgtag_items(tag) || overlong(tag))
          return answer(Q7::Err_msg_too_short);
        bool const bind = u->mr[0] == Op_bind;
        // Interrupt 0 is the one number there is. Unbind needs no received capability, though the
        // length check above asks for an item in both cases.
        if (u->mr[1] >= 1 || (bind && !received_cap(received_item(tag, u))))
          return answer(Err_invalid);
        if (!bind)
          {
            release_irq();
            return answer(0);
          }
        // The capability stays where it arrived only when the loop can
        // take a fresh receive slot for the requests after it.
        Q7::Cap const got = server_iface()->get_rcv_cap(0);
        if (long const r = server_iface()->realloc_rcv_cap(0); r < 0)
          return answer(r);
        // The earlier interrupt goes only once the slot exchange has succeeded, so a failed bind
        // leaves the old binding in place.
        release_irq();
        _irq = got;
        return answer(0);
      }
    case Op_icu_info:
      u->mr[0] = 0;
      u->mr[1] = 1;
      u->mr[2] = 0;
      return answer(0, 3);
    case Op_msi_info:
      return answer(words < 4 ? long(Q7::Err_msg_too_short) : long(Err_invalid));
    case Op_unmask:
    case Op_mask:
      return answer(Q7::Err_no_reply);
    case Op_set_mode:
      return answer(words < 3 ? long(Q7::Err_msg_too_short) : 0L);
    default:
      return answer(Err_unknown_op);
    }
}

}
