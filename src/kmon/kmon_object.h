#pragma once
// The debugger object: through it user programs enter the debugger (with a
// text or a command sequence), print on the kernel console, name kernel
// objects, record the images of a task and ask for the kernel memory
// statistics (label -23). The one instance is static and sits in initial
// slot 10 of the first two programs.

#include "kern/kobject.h"
#include "types/types.h"

class Task;

class Kmon_object final : public Kobject
{
public:
  // MR0 is (group << 8) | op.
  enum Group : Mword
  {
    Group_console = 0,   // and 3, and 6 on
    Group_object = 1,    // about the object of the request's capability item
    Group_trace = 2,
    Group_none = 4,
    Group_kernel = 5,
  };

  enum Console_op : Mword
  {
    Op_enter = 0,
    Op_putchar = 1,
    Op_print_text = 2,
    Op_print_hex32 = 3,
    Op_print_hex20 = 4,
    Op_print_hex16 = 5,
    Op_print_hex12 = 6,
    Op_print_hex8 = 7,
    Op_print_udec = 8,
  };

  enum Object_op : Mword
  {
    Op_debug_id = 1,
    Op_id_at_address = 2,
  };

  enum Kernel_op : Mword
  {
    Op_kmem_stats = 0,
  };

  Kobject_dynamic_type dynamic_type() override { return { &type_desc, this }; }
  void invoke(Unsigned8 flags, Unsigned8 rights, Mword *frame, Mword *utcb) override;

  // The request of a thread of caller: its tag and words (the UTCB), the
  // reply words to out. Returns the reply tag.
  Mword request(Task *caller, Mword tag, Mword *utcb, Mword *out);

  // Builds the one instance and registers it as initial kernel object.
  static void init();

  // The memory is static: deletion leaves it and warns.
  static void operator delete(void *);

  static Kobject_type_desc const type_desc;

private:
  static Mword console_request(Mword tag, Mword const *utcb, Mword op);
  static Mword object_request(Task *caller, Mword tag, Mword *utcb, Mword *out);
  static Mword trace_request(Mword tag, Mword const *utcb, Mword op);
  static Mword kernel_request(Mword op);
};
