// Scheduler proxies: the band that moves and caps priorities, shown by
// which threads preempt the program's main thread; a mask that keeps
// threads on CPU 0; the errors of the create and of the requests.

#include <cstdint>
#include <cstdio>

#include "client.h"
#include "q7/kip_clock.h"

namespace Client {

namespace {

enum : q7_umword_t
{
  Utcb_stride = 0x200,
  Ctl_pager = 0x10000,
  Ctl_bind = 0x200000,
  Op_run_thread = 1,
  Op_ex_regs = 1,
  Cpu_0 = 1,
  Cpu_1 = 2,
  Both_cpus = 3,
  Stack_words = 256,
  Watch_us = 25000,            // past the main thread's 10-ms quantum, whose end lets a higher one in
};

enum : int { Sleep_forever = int(0xfffff802u) };

struct Thread
{
  char name;
  q7_umword_t cap = 0;
  q7_umword_t stack[Stack_words] __attribute__((aligned(8))) = {};
};

Thread threads[4] = { { 'X' }, { 'Y' }, { 'Z' }, { 'W' } };
char volatile order[5];
unsigned volatile ran;

// Each thread notes that it ran, then sleeps for good.
[[noreturn]] void thread_body(unsigned i)
{
  order[ran] = threads[i].name;
  ran = ran + 1;
  for (;;)
    Q7::invoke(Q7_SEL_RECV_NOBODY, 0, Q7_TIMEOUT_NEVER, q7_current_utcb());
}

[[noreturn]] void run_x() { thread_body(0); }
[[noreturn]] void run_y() { thread_body(1); }
[[noreturn]] void run_z() { thread_body(2); }
[[noreturn]] void run_w() { thread_body(3); }

// A thread of the program's task, its UTCB behind the main thread's, not
// yet on a CPU: 0 or the failure.
long make_thread(Vorq::Env const *env, Thread *t, unsigned index, void (*ip)())
{
  // The stack's pages are the region map's to serve before it runs.
  t->stack[Stack_words - 1] = 0;
  if (long const r = make(env->factory, { q7_umword_t(Proto_thread) }, &t->cap))
    return r;
  q7_umword_t const utcb = env->first_free_utcb + index * Utcb_stride;
  if (long const r = ask(t->cap, Proto_thread, { Ctl_bind | Ctl_pager, env->rm, 0, 0, 0, utcb },
                         Own_task);
      r < 0)
    return r;
  return ask(t->cap, Proto_thread, { Op_ex_regs, q7_umword_t(ip), q7_umword_t(t->stack + Stack_words) });
}

long run(q7_umword_t scheduler, q7_umword_t thread, q7_umword_t map, q7_umword_t prio)
{
  return ask(scheduler, Proto_scheduler, { Op_run_thread, 0, map, prio, 0 }, thread);
}

// Whether the thread ran while the main thread kept running: a higher one
// preempts it at a tick at the latest, one on an idle CPU runs at once.
bool ran_now(char name)
{
  std::uint64_t const end = q7_kip_clock_us() + Watch_us;
  while (q7_kip_clock_us() < end)
    for (unsigned i = 0; i < ran; ++i)
      if (order[i] == name)
        return true;
  return false;
}

void band_and_mask(Vorq::Env const *env, q7_umword_t band, q7_umword_t masked)
{
  // The main thread on CPU 0 above every priority the band can give.
  long const own = run(env->scheduler, env->main_thread, Cpu_0, 21);
  long made = 0;
  void (*const ips[4])() = { run_x, run_y, run_z, run_w };
  for (unsigned i = 0; i < 4; ++i)
    made |= make_thread(env, &threads[i], i + 1, ips[i]);
  long const x = run(band, threads[0].cap, Cpu_0, 5);      // 15
  bool const x_now = ran_now('X');
  long const y = run(band, threads[1].cap, Cpu_0, 30);     // 20, not 40
  bool const y_now = ran_now('Y');
  // Both CPUs asked for: the mask leaves CPU 0, where the main thread runs.
  long const z = run(masked, threads[2].cap, Both_cpus, 15);
  bool const z_now = ran_now('Z');
  // CPU 1 alone: nothing the mask allows, an empty set for the kernel.
  long const w = run(masked, threads[3].cap, Cpu_1, 15);
  bool const w_now = ran_now('W');
  std::printf("client: proxy runs own %ld threads %ld x %ld y %ld z %ld w %ld, at once x %d y %d z %d "
              "w %d\n",
              own, made, x, y, z, w, x_now, y_now, z_now, w_now);
  // Below the band's threads now: they preempt in the order of their
  // priorities.
  long const lower = run(env->scheduler, env->main_thread, Cpu_0, 12);
  char seen[5] = {};
  for (unsigned i = 0; i < ran && i < 4; ++i)
    seen[i] = order[i];
  std::printf("client: proxy lower %ld, then ran %s\n", lower, seen);
}

void requests(Vorq::Env const *env, q7_umword_t band, q7_umword_t masked)
{
  long const info = ask(masked, Proto_scheduler, { 0, 0 });
  q7_umword_t const map = mr(0), cpus = mr(1);
  long const info_far = ask(band, Proto_scheduler, { 0, 16 });
  long const bind = ask(band, Proto_icu, { 0, 0 }, env->main_thread);
  long const unbind = ask(band, Proto_icu, { 1, 0 }, env->main_thread);
  long const unbind_1 = ask(band, Proto_icu, { 1, 1 }, env->main_thread);
  long const no_item = ask(band, Proto_scheduler, { 1, 0, 1, 5, 0 });
  std::printf("client: proxy info %ld map %lx of %lu cpus, at 16 %ld; icu bind %ld unbind %ld "
              "unbind 1 %ld; run without a thread %ld\n",
              info, (unsigned long)map, (unsigned long)cpus, info_far, bind, unbind, unbind_1,
              no_item);
  q7_umword_t bad;
  long const above = make(env->mem_alloc, { q7_umword_t(Proto_scheduler), Number, 300001, Number, 0 },
                          &bad);
  long const not_above = make(env->mem_alloc, { q7_umword_t(Proto_scheduler), Number, 10, Number, 20 },
                              &bad);
  long const text_mask = make(env->mem_alloc, { q7_umword_t(Proto_scheduler), Number, 20, Number, 10,
                                                2 << 16 | 2, '1' },
                              &bad);
  std::printf("client: proxy create above the limit %ld, limit not above offset %ld, mask text %ld\n",
              above, not_above, text_mask);
}

}

void check_proxies(Vorq::Env const *env)
{
  q7_umword_t band, masked;
  long const b = make(env->mem_alloc, { q7_umword_t(Proto_scheduler), Number, 20, Number, 10 }, &band);
  long const m = make(env->mem_alloc, { q7_umword_t(Proto_scheduler), Number, 40, Number, 0, Number, 1 },
                      &masked);
  std::printf("client: proxies %ld %ld\n", b, m);
  requests(env, band, masked);
  band_and_mask(env, band, masked);
}

}
