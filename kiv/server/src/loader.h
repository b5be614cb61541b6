#pragma once
// Starting the init program: the per-task loader "rom/vorq" goes into a
// new task with the init program's name and arguments as its own.

#include "text.h"

namespace Kiv {

class Object_pool;

struct Loader
{
  // Throws Q7::Runtime_error for anything that keeps the program from
  // starting; what was made until then stays.
  static void start(Object_pool *pool, Text name, Text args);
};

}
