/*
 * Boots the kernel objects once per program, then gives each test a calling task and a limited
 * factory, and sends requests through the capabilities in that task's table. A create request is
 * laid out in the UTCB by message(), gets a receive buffer for the new capability and goes through
 * invoke(), which returns the frame's first word. SetUp() has to run first, since the slots and
 * current_task() are empty before it. Removed objects collect in the fixture's reap list until
 * drop_cap() processes it.
 */
#include "task_fixture.h"

#include "kernel_shim.h"
#include "test_current_task.h"
#include "kern/kobject_iface.h"
#include "kern/map_mem.h"
#include "kern/map_util-obj.h"
#include "kern/mapdb.h"
#include "kern/mapdb_kmem_env.h"
#include "kern/ipc_gate.h"
#include "kern/irq_object.h"
#include "../kobject/test_kobjects.h"

namespace Task_test {

namespace {

enum : Mword
{
  Teardown = 0xfcf,
  Teardown_ctl = 0xc0000002,
  Cap_buffer = 0x8,          // an object-capability receive buffer
};

}

Test_kobjects::Env *new_env() { return new Test_kobjects::Env; }
void delete_env(Test_kobjects::Env *e) { delete e; }
int locks_held(Test_kobjects::Env *e) { return e->ctx.lock_count; }

// Later calls return the same root task, as slabs, page orders and factory types are set up once.
// The slabs come before the first object made from them.
Varda0_task *boot()
{
  static Varda0_task *root;
  if (root)
    return root;
  Mem_space::init_slab();
  for (Page_order o : { 12u, 21u, 30u })
    Mem_space::register_page_order(o);
  Mapdb_kmem_env::init();
  Ku_mem::init_slab();
  Task::init_slab();
  Ipc_gate::init_slab();
  Irq_object::init_slab();
  Factory::init_root();
  init_factory_types();
  // Static storage with placement new means that no destructor runs for the root task at program
  // exit.
  alignas(Varda0_task) static unsigned char storage[sizeof(Varda0_task)];
  root = new (storage) Varda0_task(Factory::root());
  unsigned const page_bits[] = { 30, 21, 12 };
  // Keeps what the mapping database setup prints out of the test output.
  testing::internal::CaptureStdout();
  init_mapdb_mem(Mapdb_env::get(), root, page_bits, 3);
  testing::internal::GetCapturedStdout();
  return root;
}

void Fixture::SetUp()
{
  // With the locks on, every test sees what an operation leaves held.
  switch_locks_enabled = 1;
  me = Task::create(Factory::root());
  ASSERT_TRUE(me && me->initialize());
  ASSERT_TRUE(map_obj_initially(me, me->obj_space(), Self_slot, &reap));
  Test_current_task::task = me;

  // The test's factory, made by the root factory like any other.
  int err = 0;
  Mword words = 0;
  // Called directly, because the caller's table holds no factory yet that could be invoked.
  Mword req[3] = { Mword(-15), 0, Factory_limit };
  Kobject_iface *f = create_factory(Factory::root(), me, tag(-15, 3), req, req, &err, &words);
  ASSERT_TRUE(f);
  factory = kobject_cast<Factory>(f);
  ASSERT_TRUE(map_obj_initially(f, me->obj_space(), Factory_slot, &reap));
  factory_base = factory->used();
}

void Fixture::TearDown()
{
  // The caller goes with its last capability, and its table with it: every
  // object whose last capability it held goes too.
  drop_cap(Self_slot);
  Test_current_task::task = nullptr;
  EXPECT_EQ(locks_held(), 0) << "a lock is still held";
}

Mword Fixture::invoke(Mword slot, Mword t, Mword flags)
{
  Unsigned8 rights = 0;
  Kobject_iface *const o = cap(me, slot, &rights);
  // A function with a return value can't use ASSERT, so an empty slot records a failure and
  // returns all ones.
  EXPECT_TRUE(o) << "slot " << slot << " is empty";
  if (!o)
    return ~Mword(0);
  // Word 0 carries the request tag in and the result out; if no reply is stored, the caller gets
  // its own tag back.
  Mword frame[8] = { t };
  o->invoke(Unsigned8(flags), rights, frame, utcb);
  return frame[0];
}

Mword Fixture::message(int l, std::vector<Mword> const &words, std::vector<Mword> const &items)
{
  Mword n = 0;
  for (Mword w : words)
    utcb[n++] = w;
  Mword const w = n;
  for (Mword i : items)
    utcb[n++] = i;
  // Items are two words each: four words and two item words give tag(l, 4, 1).
  return tag(l, unsigned(w), unsigned((n - w) / 2));
}

Mword Fixture::create(Mword slot, int l, std::initializer_list<Mword> words,
                      std::initializer_list<Mword> items, Mword through)
{
  // The wanted object's label is word 0 of the request, whose own label is -15. The buffer
  // registers start at word 64 of the same array, so words and items together must stay below
  // that.
  std::vector<Mword> all{ Mword(l) };
  all.insert(all.end(), words);
  Mword const t = message(-15, all, items);
  utcb[Br0] = 0;
  utcb[Br0 + 1] = Cap_buffer;
  utcb[Br0 + 2] = obj_fpage(slot);
  return invoke(through, t);
}

Kobject_iface *Fixture::cap(Task *t, Mword slot, Unsigned8 *rights)
{
  Unsigned8 r;
  return t->obj_space()->lookup(slot, rights ? rights : &r);
}

void Fixture::copy_cap(Mword from, Mword to, Unsigned8 rights)
{
  // With the presence bit (without it nothing is mapped) and the object
  // rights, so a gate's control capability stays one.
  obj_map(me->obj_space(), from, 1, me->obj_space(), to, &reap, false,
          Unsigned8(rights | 0x4 | 0xe0));
}

void Fixture::drop_cap(Mword slot)
{
  unmap_obj_range(me->obj_space(), slot, 1, 0xff, Teardown_ctl, &reap);
  // Unmapping only queues the objects that lost their last capability; this call finishes them, so
  // a test can check the quota right afterwards.
  reap.process();
}

void Fixture::give_page(Task *t, Address phys, Address virt)
{
  ASSERT_EQ(map_mem_fpage(root, q7_fpage(mem_fpage(phys, 12)), t, q7_fpage(mem_fpage(virt, 12)),
                          Map_control(0)),
            Map_done);
}

// Only presence counts; the order and rights found are not checked.
bool Fixture::has_page(Task *t, Address virt)
{
  Phys_addr phys;
  Page_order order;
  Mword attr;
  return t->v_lookup(virt >> 12, &phys, &order, &attr);
}

}
