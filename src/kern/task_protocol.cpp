// The task protocol: map from another task into this one, unmap, the
// question whether capability slots are filled, and more kernel-user
// memory. Operations that change the task's memory or capabilities need
// the invoked capability's first right, and so does taking memory out of
// the source task of a map: a capability without it only names the task.

#include "kern/cap_item.h"
#include "kern/cpu_lock.h"
#include "kern/fpage.h"
#include "kern/kobject_invocation.h"
#include "kern/kobject_reply.h"
#include "kern/map_fpage.h"
#include "kern/reap_list.h"
#include "kern/task.h"
#include "kern/arm/stage2_pte.h"
#include "kern/arm/vgic.h"
#include "kern/arm/trace_point.h"
#include "kmon/tbuf_event_formatters.h"
#include "q7/cap_sel.h"
#include "q7/ipc_error.h"
#include "q7/msgtag.h"
#include "q7/task_proto.h"

namespace {

using Kobject_reply::error;

enum : Mword
{
  Op_map = 0,
  Op_unmap = 1,
  Op_cap_info = 2,
  Op_add_ku_mem = 3,
  Op_vgicc_map = 18,
  Right_map = 0x1,            // of the invoked task, and of the source of a map
  Right_grant_caps = 0x2,     // both tasks' capabilities: mapped capabilities keep right bit 1
  Fpage_right_w = 0x2,
  Whole_window = 0xfc0,
  Map_result_mask = 0xff,
  Unmap_keep = ~Mword(0xf),   // what of an unmap flexpage is written back unchanged
  Cap_sel_special = Q7_CAP_SEL_SELF,
  Cap_sel_compare_mask = ~Mword(0x7ff),
  Error_word = Cap_item::Utcb_error_word,
};

Mword not_existent(Mword *utcb)
{
  utcb[Error_word] = Q7_IPC_ENOT_EXISTENT;
  return Q7_MSGTAG_ERROR;
}

// What slot sel holds, 0 for an empty slot or one out of range.
Mword slot_word(Task *t, Mword sel)
{
  Unsigned8 rights;
  Kobject_iface *const o = t->obj_space()->lookup(sel >> Q7_CAP_SEL_INDEX_SHIFT, &rights);
  return o ? (reinterpret_cast<Mword>(o) | rights) : 0;
}

}

void Task::invoke(Unsigned8 flags, Unsigned8 rights, Mword *frame, Mword *utcb)
{
  Mword const tag = invoke_op(current_task(), rights, frame[0], utcb,
                              Kobject_invocation::output_utcb(flags, utcb));
  if ((flags & Kobject_invocation::Receive) || (tag & Q7_MSGTAG_ERROR)
      || q7_msgtag_label(tag) == Kobject_reply::No_protocol)
    frame[0] = tag;
}

Mword Task::invoke_op(Task *caller, Unsigned8 rights, Mword tag, Mword *utcb, Mword *out)
{
  if (q7_msgtag_label(tag) != Q7_PROTO_TASK)
    return error(Kobject_reply::No_protocol);
  if (!q7_msgtag_words(tag))
    return error(Kobject_reply::Msg_too_short);

  switch (utcb[0])
    {
    case Op_map: return op_map(caller, rights, tag, utcb);
    case Op_unmap: return op_unmap(rights, tag, utcb);
    case Op_cap_info: return op_cap_info(tag, utcb);
    case Op_add_ku_mem: return op_add_ku_mem(rights, tag, utcb, out);
    case Op_vgicc_map: return op_vgicc_map(rights, tag, utcb);
    default: return error(Kobject_reply::No_opcode);
    }
}

// MR1 the send base, MR2 the flexpage in the source task, the item the
// source task's capability.
bool Task::map_between(Task *src, q7_fpage fp, Task *dst, Mword ctl, Mword *result)
{
  Task_ref src_ref(src);
  Task_ref dst_ref(dst);
  Reap_list reap;
  {
    // Two tasks are locked in ascending address order; the guards let go
    // of what they took, also when the second lock is found invalid.
    Task *const first = src < dst ? src : dst;
    Task *const second = src < dst ? dst : src;
    Switch_lock_guard first_lock(first->existence_lock);
    if (first_lock.status() == Switch_lock::Invalid)
      return false;
    Switch_lock_guard second_lock(second->existence_lock);
    if (second_lock.status() == Switch_lock::Invalid)
      return false;
    Cpu_unlock_guard irqs;
    *result = map_fpage(src, fp, dst, q7_fpage(Whole_window), Map_control(ctl), &reap);
  }
  reap.process();
  return true;
}

Mword Task::op_map(Task *caller, Unsigned8 rights, Mword tag, Mword *utcb)
{
  if (!(rights & Right_map))
    return error(Kobject_reply::No_right);
  if (q7_msgtag_words(tag) < 3)
    return error(Kobject_reply::Invalid);

  Task *src;
  Unsigned8 src_rights;
  if (Mword const r = Cap_item::lookup(caller, tag, utcb, &src, &src_rights))
    return r;
  if (!(src_rights & Right_map))
    return error(Kobject_reply::No_right);

  q7_fpage fp(utcb[2]);
  if (fp.type() == q7_fpage::Obj && !(rights & src_rights & Right_grant_caps))
    fp = q7_fpage(utcb[2] & ~Mword(Fpage_right_w));

  TRACE_POINT(task_map, r->set_word(Map_task, Address(this)); r->set_word(Map_base, utcb[1]);
              r->set_word(Map_fpage, utcb[2]); r->set<Unsigned8>(Map_flag, 1));
  Mword result;
  if (!map_between(src, fp, this, utcb[1], &result))
    return error(Kobject_reply::Invalid);
  if (result & Map_result_mask)
    {
      utcb[Error_word] = result;
      return Q7_MSGTAG_ERROR;
    }
  return 0;
}

// MR1 the unmap control word, MR2 on the flexpages, each rewritten with
// the result in its low bits.
Mword Task::op_unmap(Unsigned8 rights, Mword tag, Mword *utcb)
{
  if (!(rights & Right_map))
    return error(Kobject_reply::No_right);

  Mword const n = q7_msgtag_words(tag);
  TRACE_POINT(task_unmap, r->set_word(Map_task, Address(this)); r->set_word(Map_base, utcb[1]);
              r->set_word(Map_fpage, n > 2 ? utcb[2] : 0); r->set<Unsigned8>(Map_flag, 0));
  Task_ref ref(this);
  Reap_list reap;
  {
    Switch_lock_guard lock(existence_lock);
    if (lock.status() == Switch_lock::Invalid)
      return not_existent(utcb);
    Cpu_unlock_guard irqs;
    for (Mword i = 2; i < n; ++i)
      {
        Mword const r = unmap_fpage(this, q7_fpage(utcb[i]), utcb[1], &reap);
        utcb[i] = (utcb[i] & Unmap_keep) | (r & Map_result_mask);
      }
  }
  reap.process();
  return Kobject_reply::tag(0, n);
}

// Whether slot MR1 holds a capability; with MR2, whether both slots hold
// the same object with the same rights.
Mword Task::op_cap_info(Mword tag, Mword const *utcb)
{
  Mword const a = utcb[1];
  switch (q7_msgtag_words(tag))
    {
    case 2:
      return Kobject_reply::tag(!(a & Cap_sel_special) && slot_word(this, a), 0);
    case 3:
      {
        Mword const b = utcb[2];
        if (a == b)
          return Kobject_reply::tag(1, 0);
        if ((a | b) & Cap_sel_special)
          return Kobject_reply::tag((a & Cap_sel_compare_mask) == (b & Cap_sel_compare_mask), 0);
        return Kobject_reply::tag(slot_word(this, a) == slot_word(this, b), 0);
      }
    default:
      return error(Kobject_reply::Invalid);
    }
}

// MR1 on memory flexpages, each a new area; out words the areas as mapped.
Mword Task::op_add_ku_mem(Unsigned8 rights, Mword tag, Mword *utcb, Mword *out)
{
  if (!(task_perms() & Perm_ku_mem))
    return error(Kobject_reply::No_opcode);
  if (!(rights & Right_map))
    return error(Kobject_reply::No_right);

  Mword const n = q7_msgtag_words(tag);
  Task_ref ref(this);
  Switch_lock_guard lock(existence_lock);
  if (lock.status() == Switch_lock::Invalid)
    return not_existent(utcb);

  Cpu_unlock_guard irqs;
  for (Mword i = 1; i < n; ++i)
    {
      Mword fp = utcb[i];
      if (!fp || q7_fpage(fp).type() != q7_fpage::Memory)
        return error(Kobject_reply::Invalid);
      if (int const e = alloc_ku_mem(&fp))
        return Kobject_reply::tag(e, 0);
      out[i - 1] = fp;
    }
  return Kobject_reply::tag(0, n - 1);
}

// MR1 a memory flexpage of at least a page: where the GIC's virtual CPU
// interface appears in the task, as device memory.
Mword Task::op_vgicc_map(Unsigned8 rights, Mword tag, Mword *utcb)
{
  enum : Mword
  {
    Attr = Stage2_pte::R_r | Stage2_pte::R_w | Stage2_pte::R_u
           | (Stage2_pte::Type_device << Mem_space::Attr_type_shift),
  };
  if (q7_msgtag_words(tag) < 2)
    return error(Kobject_reply::Invalid);
  if (!vgic || !vgic->gicv_phys())
    return error(Kobject_reply::No_opcode);
  q7_fpage const fp(utcb[1]);
  if (fp.type() != q7_fpage::Memory || fp.order() < Config::PAGE_SHIFT)
    return error(Kobject_reply::Invalid);
  if (!(rights & Right_map))
    return error(Kobject_reply::No_right);

  Task_ref ref(this);
  Switch_lock_guard lock(existence_lock);
  if (lock.status() == Switch_lock::Invalid)
    return not_existent(utcb);
  switch (v_insert(vgic->gicv_phys(), fp.base(), Config::PAGE_SHIFT, Attr))
    {
    case Insert_ok:
      _uses_vgic = 1;
      return 0;
    // The interface mapped there already is as much in the way as
    // another page: neither is a lack of memory.
    case Insert_err_exists:
    case Insert_warn_exists:
      return error(Kobject_reply::Exists);
    default:
      return error(Kobject_reply::No_memory);
    }
}
