// The display names of the test's classes in place of the kernel's.

#include "kern/kobject_type_names.h"

#include "../../kern/kobject/test_kobjects.h"

char const *kobject_type_name(Kobject_type_desc const *desc)
{
  return desc == &Test_kobjects::Test_obj::type_desc ? "\033[32mTest\033[m" : "";
}
