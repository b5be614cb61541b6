#pragma once
// The kernel object through which user programs create kernel objects. A
// factory is a quota at the same time: what it creates, and every piece of
// kernel memory those objects take later, is charged to it. A factory made
// by a factory has a limit carved out of its creator's quota; the root
// factory, there from boot, has none.

#include "kern/kobject.h"
#include "kern/ram_quota.h"
#include "types/types.h"

class Task;

// A creation function: the new object's interface charged to quota, or
// null with *err (preset to 19) the positive error code. tag and utcb are
// the request, out the reply words, *reply_words (preset to 0) how many it
// wrote; caller is the requesting thread's task.
typedef Kobject_iface *(*Factory_create)(Ram_quota *quota, Task *caller, Mword tag, Mword *utcb,
                                         Mword *out, int *err, Mword *reply_words);

class Factory final : public Ram_quota, public Kobject
{
public:
  enum : Mword
  {
    Table_size = 26,        // labels 0 to -25
    Max_limit = 0x7ffffffe,
  };

  Factory(Ram_quota *parent, Mword limit) : Ram_quota(parent, limit) {}
  // Gives limit and element back to the parent.
  ~Factory() override;
  static void operator delete(void *p);

  // The root factory; init_root builds it (boot, before any quota is used)
  // and makes it the root quota.
  static Factory *root();
  static void init_root();
  // Builds the slab of factories (boot).
  static void init_slab();

  // Enters fn for protocol label; panics for a label outside 0..-25 or a
  // slot already taken.
  static void register_type(Signed32 label, Factory_create fn);

  Kobject_dynamic_type dynamic_type() override { return { &type_desc, this }; }
  // The create protocol, label -15.
  void invoke(Unsigned8 flags, Unsigned8 rights, Mword *frame, Mword *utcb) override;
  // A dead factory refuses every further charge.
  void destroy(Reap_list *reap) override;
  // True when the factory can go now: dead and nothing it created left.
  bool put() override { return release_dead_mark(); }

  // A create request with a receive phase: tag with its words and buffers
  // in utcb, through a capability with rights, from a thread of caller;
  // returns the reply tag.
  Mword create(Task *caller, Unsigned8 rights, Mword tag, Mword *utcb);

  static Kobject_type_desc const type_desc;

private:
  Mword install_cap(Kobject_iface *o, Mword index, Task *caller, Mword *utcb, Mword reply_words);
};

// Boot: the slab of factories and the creation table with every kind of
// object the kernel makes.
void init_factory_types();

// The creation function of factories, label -15: word 2 the new limit.
Kobject_iface *create_factory(Ram_quota *quota, Task *caller, Mword tag, Mword *utcb, Mword *out,
                              int *err, Mword *reply_words);
