#pragma once
// The backtrace server's served object: takes backtrace requests, answers
// them at once and leaves the work to the runner.

#include "backtrace_request.h"
#include "q7/re/util/epiface.h"
#include "request_runner.h"
#include "request_unmarshal.h"

class Ferlo_server final : public Q7::Epiface
{
public:
  static Q7::Type_info const type;

  Ferlo_server(Backtrace_request_list *list, Backtrace_request_runner *runner)
  : _list(list), _runner(runner)
  {}

  q7_msgtag_t dispatch(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u) override;
  // The two capabilities every request brings.
  Q7::Type_info::Demand_t buffer_demand() const override { return { 2 }; }

  // Takes the received capabilities out of the receive slots and queues the
  // request; 0 or the error the client gets.
  long backtrace(Backtrace_message const &m);

private:
  q7_msgtag_t dbg_events(q7_msgtag_t tag, q7_utcb *u);
  long take_received_cap(int index, Q7::Cap *c);

  Backtrace_request_list *_list;
  Backtrace_request_runner *_runner;
};
