#pragma once
// The kernel's one-shot timer: an absolute expiry in microseconds of the
// kernel clock, queued in the timeout queue of one CPU and expired there by
// the timer tick. The kinds differ in what expiry does.

#include "kern/per_cpu_data.h"
#include "types/types.h"

class Timeout_queue;

class Timeout
{
  friend class Timeout_queue;

public:
  enum : Unsigned64 { Never = ~Unsigned64(0) };
  enum : Unsigned8 { Hit = 1 };  // flags: the timeout expired

  Timeout() = default;
  Timeout(Timeout const &) = delete;
  Timeout &operator=(Timeout const &) = delete;

  // The kind's action on expiry; returns true when the CPU must schedule.
  virtual bool expired();

  // Queues the timeout for absolute time expiry on the current CPU, which
  // must be cpu. Needs the CPU lock; the timeout must not be queued.
  void set(Unsigned64 expiry, Cpu_number cpu);

  // Takes the timeout out of its queue; nothing when it is not queued,
  // which is the common case of every IPC, hence inline.
  void reset()
  {
    if (_pprev)
      unlink();
  }

  // Whether the timeout is queued.
  bool is_set() const { return _pprev; }

  // Whether the timeout expired since it was last cleared.
  bool has_hit() const { return _flags & Hit; }
  void clear_hit() { _flags &= ~Hit; }

  Unsigned64 expiry() const { return _expiry; }

  // The timeout after this one in its bucket, for the debugger's view.
  Timeout *next_in_bucket() const { return _next; }

private:
  void unlink();

  Timeout *_next = nullptr;      // next in the bucket list
  Timeout **_pprev = nullptr;    // the link pointing here; null: not queued
  Unsigned64 _expiry = Never;    // microseconds of the kernel clock
  Unsigned8 _flags = 0;
};

// The timeouts of one CPU: eight buckets of 4096 µs each, every bucket a
// list sorted by expiry, so insertion walks one bucket and expiry visits
// only the buckets between the last run and now.
class Timeout_queue final
{
public:
  enum : unsigned
  {
    Buckets = 8,
    Bucket_shift = 12,  // 4096 µs per bucket
  };

  // The bucket that holds a timeout expiring at expiry.
  static unsigned bucket_of(Unsigned64 expiry)
  { return (expiry >> Bucket_shift) & (Buckets - 1); }

  // Inserts t in expiry order, before timeouts with the same expiry.
  void enqueue(Timeout *t);

  // Expires every queued timeout due at now; true when the CPU must schedule.
  bool do_timeouts(Unsigned64 now);

  // Whether a timeout other than but is queued: something that will wake
  // up later, which the CPU's own timeslice timeout is not.
  bool holds_other_than(Timeout const *but) const;

  // The first timeout of bucket b, for the debugger's view.
  Timeout *first(unsigned b) const { return _buckets[b]; }

  // The queue of each CPU.
  static Cpu_local<Timeout_queue> timeout_queue;

private:
  bool expire_bucket(unsigned b, Unsigned64 now);

  Timeout *_buckets[Buckets] = {};
  Unsigned64 _last_run = 0;
};
