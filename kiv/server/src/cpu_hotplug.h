#pragma once
// The CPU hot-plug server: learns from the kernel scheduler how many CPUs
// there are, and takes the scheduler's interrupt that says a CPU came
// online, after which every scheduler proxy asks again which are.

#include "q7/re/util/bitmap_cap_alloc.h"
#include "q7/re/util/epiface.h"

namespace Kiv {

class Cpu_hotplug_server : public Q7::Epiface
{
public:
  // The interrupt comes to thread; its slot from slots. What fails is
  // printed and leaves the proxies without refreshes.
  Cpu_hotplug_server(Vorq::Util::Cap_alloc *slots, Q7::Cap thread, q7_utcb *u);

  q7_msgtag_t dispatch(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u) override;

private:
  // The text of what failed, or null.
  char const *attach(Vorq::Util::Cap_alloc *slots, Q7::Cap thread, q7_utcb *u);
};

}
