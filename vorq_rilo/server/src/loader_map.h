#pragma once
// The loader's region map of its task, served as an object: the region-map
// protocol, and the page faults, I/O faults and exceptions of the threads
// whose pager or exception handler it is.

#include "fault_service.h"
#include "q7/re/util/epiface.h"
#include "q7/re/util/region_ops.h"
#include "q7/re/util/rm_server.h"

namespace Rilo {

using Map_core = Vorq::Util::Region_map<Vorq::Region_handler>;

// What the fault answers print and who ends up mapping.
struct Fault_setup
{
  Fault_mapper *mapper;
  Fault_printer *printer;
  Exception_view view;
};

class Loader_map : public Q7::Epiface, public Map_core, public Vorq::Util::Rm_server<Loader_map>
{
public:
  enum : long { Proto_rm = 0x4005, Proto_debug = -32768, Err_access = -13 };

  Loader_map(q7_umword_t lower, q7_umword_t upper) : Map_core(lower, upper) {}

  void set_fault_setup(Fault_setup const &s) { _faults = s; }
  // Called after every detach: pages read before may be gone.
  void on_detach(void (*f)(void *), void *arg)
  {
    _detached = f;
    _detached_arg = arg;
  }

  q7_msgtag_t dispatch(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u) override;
  Q7::Type_info::Demand_t buffer_demand() const override;

  // The page-fault and I/O-fault routines, which each program thread's own
  // handler passes its faults on to.
  q7_msgtag_t page_fault(q7_msgtag_t tag, q7_utcb *u);
  q7_msgtag_t io_fault(q7_msgtag_t tag, q7_utcb *u);
  q7_msgtag_t exception(q7_msgtag_t tag, q7_utcb *u);
  // A program thread's exception the loader has no signal for: reported
  // as an error whatever the debug level, its thread left stopped.
  q7_msgtag_t unhandled_exception(q7_msgtag_t tag, q7_utcb *u);
  void report_unhandled(std::uint32_t const *words);

  // A fault at word decided on the map as it is now: the reply label.
  long serve(Page_fault const &f, bool check_rights = true);

  // The protocol's detach, and then the listener.
  q7_msgtag_t op_detach(q7_utcb *u);
  // How many detaches the map has served: a page made present before the
  // last one may be gone.
  unsigned detaches() const { return _detaches; }
  // The core's detach, but a range (what the program's munmap and fixed
  // mappings send) that meets a pager region is refused: those regions
  // hold the loader itself, which serves the program's faults. Only a
  // whole region named by its address, as the loader drops its start-up
  // stack, may take one.
  long detach(q7_umword_t a, q7_umword_t size, unsigned flags, Detached *out);

  // The region holding address, as the fault decision sees it.
  bool region_at(q7_umword_t address, Fault_region *out) const;

private:
  long serve_here(Page_fault const &f, bool check_rights);

  Fault_setup _faults{};
  void (*_detached)(void *) = nullptr;
  void *_detached_arg = nullptr;
  unsigned _detaches = 0;
};

// The map's limits from the kernel info page: the last virtual
// conventional memory descriptor, else the whole address space.
void kip_map_limits(unsigned char const *kip, q7_umword_t *lower, q7_umword_t *upper);

}
