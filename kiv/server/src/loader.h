#pragma once
// Starting the init program: the per-task loader "rom/vorq" goes into a
// new task with the init program's name and arguments as its own.

#include "q7/ipc.h"
#include "text.h"

namespace Kiv {

class App_task;
class Object_pool;

// The capabilities a program may get beyond every program's.
struct Extra_caps
{
  Q7::Cap dbg_events = Q7::Cap();  // its backtrace service
  Text served_name;                // a gate it binds itself, under this name
  Q7::Cap served_gate = Q7::Cap();
};

struct Loader
{
  // Throws Q7::Runtime_error for anything that keeps the program from
  // starting; what was made until then stays.
  static App_task *start(Object_pool *pool, Text name, Text args, Extra_caps const &extra = Extra_caps());
};

}
