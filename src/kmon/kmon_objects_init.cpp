/*
 * Brings up the debugger's object support in one pass: the heap and two slabs first, then the
 * handlers, each built in static storage and registered at once, and the debugger object last.
 */
#include "kmon/kmon_objects_init.h"

#include "kmon/kernel_object_handlers.h"
#include "kmon/kmon_object.h"
#include "kmon/kobject_names.h"
#include "kmon/obj_space_view.h"
#include "kmon/simple_heap.h"
#include "types/static_object.h"

namespace {

Static_object<Kmon_kobject_names> names;
Static_object<Kmon_task_handler> tasks;
Static_object<Kmon_factory_handler> factories;
Static_object<Kmon_gate_handler> gates;
Static_object<Kmon_irq_handler> irqs;
Static_object<Kmon_obj_space_view> obj_space_view;

}

void kmon_init_objects()
{
  // Comes before the slabs and handlers, which count on a ready heap.
  kmon_heap_init();
  Kmon_kobject_names::init_slab();
  Kmon_space_image_info::init_slab();
  kobj_handler_register(tasks.construct());
  kobj_handler_register(factories.construct());
  kobj_handler_register(gates.construct());
  kobj_handler_register(irqs.construct());
  kobj_handler_register(names.construct());
  kobj_handler_register(obj_space_view.construct());
  Kmon_object::init();
}
