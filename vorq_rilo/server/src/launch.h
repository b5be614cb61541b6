#pragma once
// Launching the program's first thread: the loader stack, the served
// objects, the thread itself, its handler, priority and start.

#include "q7/re/util/object_registry.h"
#include "remote_access_object.h"
#include "signal_objects.h"

namespace Rilo {

struct Served_objects
{
  Vorq::Util::Object_registry &registry;
  Signal_manager &signals;
  Remote_access_object &remote;
};

// Throws the Part's error for each step that fails; failures of the
// loader stack end the task.
void launch(Served_objects const &s);

}
