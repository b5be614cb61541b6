#pragma once
// The interrupt-controller object: user level's view of the machine's
// interrupt controller (label -1: binding IRQ objects to global interrupt
// numbers, their number, masking and trigger modes, all through Irq_mgr) and
// of platform control (label 0), whose one effect restarts the machine. The
// one instance is static.

#include "kern/kobject.h"
#include "kern/icu_protocol.h"
#include "types/types.h"

class Task;

class Icu final : public Kobject
{
public:
  using enum Icu_protocol::Opcode;

  enum Pfc_opcode : Mword
  {
    Pfc_op_none = 0,
    Pfc_op_reset = 1,
    Pfc_op_nop = 2,
  };

  enum : Mword { Pfc_reset_arg = 1 };

  Kobject_dynamic_type dynamic_type() override { return { &type_desc, this }; }
  void invoke(Unsigned8 flags, Unsigned8 rights, Mword *frame, Mword *utcb) override;

  // The operation proper: the calling task, rights of the capability, the
  // request's tag and words (the UTCB) and the output words. Returns the
  // reply tag.
  Mword kinvoke(Task *caller, Unsigned8 rights, Mword tag, Mword *in, Mword *out);

  // Builds the one instance and registers it as initial kernel object.
  static void init();

  // The memory is static: deletion leaves it and warns.
  static void operator delete(void *);

  static Kobject_type_desc const type_desc;

private:
  Mword icu_protocol(Task *caller, Unsigned8 rights, Mword tag, Mword *in, Mword *out);
  Mword bind(Task *caller, Unsigned8 rights, Mword tag, Mword *in);
  Mword unbind(Task *caller, Unsigned8 rights, Mword tag, Mword *in);
  Mword platform_control(Unsigned8 rights, Mword tag, Mword const *in);
  Mword info(Mword tag, Mword *out);
  Mword msi_info(Mword tag, Mword const *in, Mword *out);
  void set_masked(Unsigned8 rights, Mword tag, Mword const *in, bool masked);
  Mword set_mode(Unsigned8 rights, Mword tag, Mword const *in);
};
