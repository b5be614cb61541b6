#include "kmon/kmon_objects_init.h"

#include "kern/task.h"
#include "kmon/kmon_object.h"
#include "kmon/kobject_names.h"
#include "kmon/simple_heap.h"
#include "kmon/space_image_info.h"
#include "types/static_object.h"

namespace {

Static_object<Kmon_kobject_names> names;
Static_object<Kmon_space_image_info> task_images;

}

void kmon_init_objects()
{
  kmon_heap_init();
  Kmon_kobject_names::init_slab();
  Kmon_space_image_info::init_slab();
  kobj_handler_register(task_images.construct(&Task::type_desc));
  kobj_handler_register(names.construct());
  Kmon_object::init();
}
