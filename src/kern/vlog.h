#pragma once
// The kernel log object: user programs write text to the kernel console
// through it and read the console's keys. It answers the log protocol
// (label -13) and, for the pin that signals arriving keys, the one-pin
// interrupt-controller protocol (label -1). The one instance is static.

#include "kern/kobject.h"
#include "kern/one_pin_icu.h"
#include "types/types.h"

class Task;

class Vlog final : public Kobject
{
public:
  enum Opcode : Mword
  {
    Op_write = 0,
    Op_read = 1,     // and every opcode without a meaning of its own
    Op_set_attr = 2,
    Op_get_attr = 3,
  };

  enum : Mword
  {
    Write_max = 244,   // text bytes of one write
    Read_max = 248,    // bytes one read returns at most
    // Input attributes.
    I_cr_drop = 0x80,
    I_cr_to_lf = 0x100,
    // Output attributes.
    O_cr_to_lf = 0x08,
    O_always = 0x04,
    O_cr_drop = 0x20,
    // Local attributes.
    L_echo = 0x08,
  };

  Vlog();

  Kobject_dynamic_type dynamic_type() override { return { &type_desc, this }; }
  void invoke(Unsigned8 flags, Unsigned8 rights, Mword *frame, Mword *utcb) override;

  // The operation proper: the calling task, rights of the capability, the request's tag and
  // words, the output UTCB, and whether that is the scratch UTCB (the
  // caller has no receive phase). Returns the reply tag.
  Mword kinvoke(Task *caller, Unsigned8 rights, Mword tag, Mword *in, Mword *out, bool scratch);

  // Builds the one instance and registers it as initial kernel object.
  static void init();

  // The memory is static: deletion leaves it and warns.
  static void operator delete(void *);

  static Kobject_type_desc const type_desc;

private:
  Mword log_protocol(Unsigned8 rights, Mword tag, Mword const *in, Mword *out, bool scratch);
  void write(Mword const *in) const;
  Mword read(Unsigned8 rights, Mword const *in, Mword *out) const;
  void set_attr(Mword const *in);
  // The byte a received character c becomes, or -1 when it is dropped.
  int translate_input(int c) const;

  One_pin_icu _icu;
  Mword _i_flags = I_cr_to_lf;
  Mword _o_flags = O_always;
  Mword _l_flags = L_echo;
};
