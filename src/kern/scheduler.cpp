/*
 * Serves requests to the scheduler object. A request passes from invoke to kinvoke, which picks
 * the protocol by the tag's label, and for the scheduler's own protocol on to sched_protocol,
 * which picks the operation by the first message word. Info and idle_time answer through the
 * output words, while run_thread relies on sched_params to check its record and on target_cpu to
 * choose a CPU. All three decode the CPUs they are given with Sched_cpu_set::of.
 */
#include "kern/scheduler.h"

#include <stdio.h>

#include "kern/context.h"
#include "kern/initial_kobjects.h"
#include "kern/kobject_serve.h"
#include "kern/kobject_reply.h"
#include "kern/task.h"
#include "types/static_object.h"

namespace {

using namespace Kobject_reply;

enum : Signed32
{
  Proto_scheduler = -14,
  Proto_icu = -1,
};

enum : Mword
{
  Max_message = 63,        // words and items of a request that fits the UTCB
  Granularity_shift = 24,
  Granularity_max = 24,
  Offset_mask = 0xffffff,
  Map_bits = 32,
  Fixed_prio_min_bytes = 24,
  // The fixed-priority form's word where the legacy form has its quantum:
  // the length of the record in bytes.
  Param_fp_length = Sched_context::Param_legacy_quantum,
  Right_run = 0x2,         // rights bit 1 of the scheduler's capability
};

bool too_long(Mword tag) { return words(tag) + items(tag) > Max_message; }

Static_object<Scheduler> the_scheduler;

Kobject_type_desc::Base const bases[] = { { &Kobject::type_desc, 0 } };

}

Sched_cpu_set Sched_cpu_set::of(Mword mr1, Mword mr2)
{
  // A granularity above 24 is lowered, not refused, and the offset is rounded down to a multiple
  // of 2^g: 0x02000007 gives g 2 and offset 4, so map bit 0 stands for CPUs 4 to 7.
  unsigned g = mr1 >> Granularity_shift;
  if (g > Granularity_max)
    g = Granularity_max;
  return { mr1 & ((~Mword(0) << g) & Offset_mask), g, mr2 };
}

int Sched_cpu_set::group(Cpu_number c) const
{
  Mword const g = (c - offset) >> granularity;
  return g < Map_bits ? int(g) : -1;
}

bool Sched_cpu_set::contains(Cpu_number c) const
{
  // Below the offset, the unsigned subtraction in group would wrap, so such CPUs are turned away
  // first.
  if (c < offset)
    return false;
  int const g = group(c);
  return g >= 0 && (map & (Mword(1) << g));
}

Kobject_type_desc const Scheduler::type_desc = { bases, 1, sizeof(Scheduler) };

void Scheduler::init() { Initial_kobjects::register_obj(the_scheduler.construct(), C_scheduler); }

void Scheduler::operator delete(void *)
{
  puts("WARNING: tried to delete kernel scheduler object.\n         The system is now useless");
}

void Scheduler::invoke(Unsigned8 flags, Unsigned8 rights, Mword *frame, Mword *utcb)
{
  Task *const caller = current_task();
  Kobject_invocation::serve(flags, frame, utcb,
                          [&](Mword *out) { return kinvoke(caller, rights, frame[0], utcb, out); });
}

Mword Scheduler::kinvoke(Task *caller, Unsigned8 rights, Mword tag, Mword *utcb, Mword *out)
{
  switch (label(tag))
    {
    case Proto_scheduler:
      return sched_protocol(rights, tag, utcb, out);
    case Proto_icu:
      return _icu.invoke(caller, tag, utcb, out);
    default:
      return error(No_protocol);
    }
}

Mword Scheduler::sched_protocol(Unsigned8 rights, Mword tag, Mword *utcb, Mword *out)
{
  if (!words(tag))
    return error(Msg_too_short);

  switch (utcb[0])
    {
    case Op_info:
      return info(tag, utcb, out);
    case Op_idle_time:
      return idle_time(tag, utcb, out);
    case Op_run_thread:
      if (!(rights & Right_run))
        return error(No_right);
      return run_thread(tag, utcb);
    default:
      return error(No_opcode);
    }
}

Mword Scheduler::info(Mword tag, Mword const *in, Mword *out)
{
  if (words(tag) < 2 || too_long(tag))
    return error(Msg_too_short);
  Sched_cpu_set const set = Sched_cpu_set::of(in[1], 0);
  if (set.offset >= Cpu_max)
    return error(Range);

  Mword map = 0;
  // One online CPU is enough to set the bit of its whole group.
  for (Cpu_number c = set.offset; c < Cpu_max; ++c)
    if (cpu_online(c))
      map |= Mword(1) << set.group(c);
  out[0] = map;
  out[1] = Max_cpus;
  out[2] = Info_version;
  return Kobject_reply::tag(0, 3);
}

Mword Scheduler::idle_time(Mword tag, Mword const *in, Mword *out)
{
  if (words(tag) < 3 || too_long(tag))
    return error(Msg_too_short);
  Sched_cpu_set const set = Sched_cpu_set::of(in[1], in[2]);
  if (set.offset >= Cpu_max)
    return error(Invalid);

  for (Cpu_number c = set.offset; c < Cpu_max && set.group(c) >= 0;)
    {
      // An unselected group is skipped as a whole: with offset 4 and granularity 2, CPU 4 in group
      // 0 leads straight to CPU 8. An offline CPU in a selected group moves on by one.
      if (!set.contains(c))
        c = set.offset + (Cpu_number(set.group(c) + 1) << set.granularity);
      else if (cpu_online(c))
        {
          Unsigned64 const t = Context::kernel_context.cpu(c)->consumed_time();
          out[0] = Mword(t);
          out[1] = Mword(t >> 32);
          return Kobject_reply::tag(0, 2);
        }
      else
        ++c;
    }
  return error(Invalid);
}

Mword Scheduler::sched_params(Mword tag, Mword const *in, Mword *params)
{
  // The opcode word is not counted. The tag must carry at least one word or this wraps; run_thread
  // has asked for five, which fill params 0 to 3, enough for the legacy form, and leave 4 and 5
  // zero.
  Mword const carried = words(tag) - 1;
  for (Mword i = 0; i < Sched_context::Param_words; ++i)
    params[i] = i < carried ? in[1 + i] : 0;

  Smword const type = Smword(params[Sched_context::Param_type]);
  if (type == 0)
    return error(Invalid);
  // Types below -1 stop here, which keeps Sched_context::set off its assertion; positive ones pass
  // unbounded, as set clamps them to Max_prio.
  if (type < Sched_context::Param_type_fixed_prio)
    return error(Range);
  if (type == Sched_context::Param_type_fixed_prio)
    {
      // The message must carry the length the record claims, and that length must reach the
      // priority word: with 4-byte words, 24 bytes are six words after the opcode.
      Mword const length = params[Param_fp_length];
      if (carried * sizeof(Mword) < length || length < Fixed_prio_min_bytes
          || !params[Sched_context::Param_fp_prio])
        return error(Invalid);
    }
  return 0;
}

Cpu_number Scheduler::target_cpu(Sched_cpu_set const &set, Cpu_number home, Cpu_number caller)
{
  if (cpu_online(home) && set.contains(home))
    return home;
  // No online check is needed here: run_thread passes the CPU it is running on.
  if (set.contains(caller))
    return caller;
  for (Cpu_number c = set.offset; c < Cpu_max; ++c)
    if (set.contains(c) && cpu_online(c))
      return c;
  return Cpu_invalid;
}
