#include "fake_map_fpage.h"

#include "kern/cpu_lock.h"
#include "kern/map_fpage.h"

Fake_map fake_map;

Mword map_fpage(Space *from, q7_fpage f, Space *to, q7_fpage w, Map_control c, Reap_list *)
{
  fake_map.calls.push_back({ from, f.raw(), to, w.raw(), c.raw() });
  fake_map.irqs_on.push_back(!cpu_lock.test());
  if (fake_map.during)
    {
      // As an interrupt's handler runs, with the CPU lock held.
      Cpu_lock_guard irqs;
      fake_map.during();
    }
  if (fake_map.results.empty())
    return Map_done;
  Mword r = fake_map.results.front();
  fake_map.results.pop_front();
  return r;
}

// Tasks of the tests are never torn down while a test looks.
Mword unmap_fpage(Space *, q7_fpage, Mword, Reap_list *) { return 0; }
