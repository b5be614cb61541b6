#pragma once
// The parent of a program the root task started: it holds the program's
// task, its first thread and its region map, hears the program's exit
// signal, says a non-zero exit value on the console and then tears the
// program down.

#include "malloc.h"
#include "page_alloc.h"
#include "server_object.h"
#include "weak_ref.h"

namespace Kiv {

class Allocator;
class Region_map;

class App_task : public Server_object, public Q_object
{
public:
  // The program's memory comes from alloc; its region map spans the user
  // address space [lower, upper] and gets its gate here (Q7::Out_of_memory
  // without memory or a slot).
  App_task(Object_pool *pool, Allocator *alloc, Addr lower, Addr upper);
  ~App_task() override;

  q7_msgtag_t dispatch(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u) override;

  // Runs once the program's exit is reported and the program is gone.
  using Exit_hook = void (*)();
  void on_exit(Exit_hook h) { _exit_hook = h; }

  // The region map, or null once a deletion interrupt took it.
  Region_map *rm() const;
  Allocator *allocator() const { return _alloc; }

  Q7::Cap task() const { return _task; }
  Q7::Cap thread() const { return _thread; }
  void set_slots(Q7::Cap task, Q7::Cap thread)
  {
    _task = task;
    _thread = thread;
  }

private:
  void release_slot(Q7::Cap c);

  Q7::Cap _task;
  Q7::Cap _thread;
  Allocator *_alloc;
  cxx::Weak_ref_base _rm;
  Exit_hook _exit_hook = nullptr;
};

}
