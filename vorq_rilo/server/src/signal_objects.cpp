#include "signal_objects.h"

#include "q7/protocols.h"

namespace Rilo {

namespace {

Q7::Type_info const signals_type = { nullptr, nullptr, 0, Signal_manager::Proto_signals };
Q7::Type_info const pager_type = { nullptr, nullptr, 0, Label_page_fault };
Q7::Type_info const exc_type = { nullptr, nullptr, 0, Label_exception };
Q7::Type_info const *const handler_bases[] = { &pager_type, &exc_type };
Q7::Type_info const handler_type = { &typeid(Thread_signal_handler), handler_bases, 2,
                                     Label_page_fault };

enum : unsigned { Max_words = 63 };

q7_msgtag_t label_only(long label)
{
  return q7_msgtag(int(label), 0, 0, 0);
}

}

Q7::Type_info::Demand_t Signal_manager::buffer_demand() const
{
  Q7::Type_info::Demand_t d;
  d.caps = 2;
  return d;
}

q7_msgtag_t Signal_manager::dispatch(q7_msgtag_t tag, q7_umword_t, q7_utcb *u)
{
  long const label = q7_msgtag_label(tag);
  if (label == Q7_PROTO_META)
    return Q7::handle_meta_request(signals_type, tag, u);
  if (label != Proto_signals)
    return label_only(-39);
  if (!q7_msgtag_words(tag) || q7_msgtag_words(tag) + 2 * q7_msgtag_items(tag) > Max_words)
    return label_only(Msg_too_short);
  return label_only(-38);
}

q7_msgtag_t Thread_signal_handler::dispatch(q7_msgtag_t tag, q7_umword_t, q7_utcb *u)
{
  switch (q7_msgtag_label(tag)) {
  case Label_page_fault: return _map.page_fault(tag, u);
  case Label_io_fault: return _map.io_fault(tag, u);
  case Label_exception: return _map.unhandled_exception(tag, u);
  case Q7_PROTO_META: return Q7::handle_meta_request(handler_type, tag, u);
  default: return label_only(-39);
  }
}

}
