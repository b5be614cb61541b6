#pragma once
// A scheduler proxy: speaks the kernel scheduler's protocol so that a
// program given it in the scheduler's place runs its threads within a
// priority band (an offset added, capped at a limit) and on a subset of the
// CPUs. Its one interrupt, offered through the interrupt-controller
// protocol, would tell its clients that the online CPUs changed.

#include <cstdint>

#include "malloc.h"
#include "server_object.h"

namespace Kiv {

class Sched_proxy;

// What the kernel scheduler said at start-up, and every proxy.
struct Sched_view
{
  unsigned num_cpus = 0;
  q7_umword_t info_word = 0;       // the kernel's third Info word, handed on
  Q7::Cap scheduler{ 0x7000 };
  Sched_proxy *proxies = nullptr;
};

// Constant-initialised: the hot-plug server, among the static objects,
// reaches it before any constructor could have run.
extern constinit Sched_view the_sched_view;

inline Sched_view &sched_view()
{
  return the_sched_view;
}

class Sched_proxy : public Server_object, public Q_object
{
public:
  enum : long { Protocol = -14, Icu_protocol = -1 };

  // Bitmaps come from bitmaps (the creating allocator's quota):
  // Q7::Out_of_memory when they cannot be had. All CPUs requested, band 0.
  Sched_proxy(Object_pool *pool, Malloc_container *bitmaps, Server_object *behind = nullptr);
  ~Sched_proxy() override;

  q7_msgtag_t dispatch(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u) override;
  Q7::Type_info::Demand_t buffer_demand() const override;

  void set_band(long offset, long limit)
  {
    _prio_offset = offset;
    _prio_limit = limit;
  }
  // The CPUs the creator allows: n mask words, word k for CPUs 32k on.
  void set_requested(q7_umword_t const *masks, unsigned n);
  // Asks the kernel which CPUs are online.
  void rescan_cpus(q7_utcb *u);
  // Triggers the interrupt a client bound, if any.
  void notify(q7_utcb *u);

  // The priority the kernel gets for a requested one: within [0, limit].
  std::uint32_t priority(q7_umword_t requested) const;
  std::uint32_t const *cpus() const { return _cpus; }
  Sched_proxy *next_proxy() const { return _next_proxy; }

private:
  q7_msgtag_t sched_request(q7_msgtag_t tag, q7_utcb *u);
  q7_msgtag_t info(q7_msgtag_t tag, q7_utcb *u);
  q7_msgtag_t run_thread(q7_msgtag_t tag, q7_utcb *u);
  q7_msgtag_t icu_request(q7_msgtag_t tag, q7_utcb *u);
  void release_irq();
  void combine();

  std::uint32_t *_cpus;
  std::uint32_t *_online;
  std::uint32_t *_requested;
  long _prio_offset = 0;
  long _prio_limit = 0;
  Q7::Cap _irq;
  Sched_proxy *_next_proxy = nullptr;
  Sched_proxy **_prev_proxy = nullptr;
};

}
