#pragma once
// The debugger object's requests about log events: look one up by name or
// tag (op 3), switch it (op 4), name the event at an index (op 6).

#include "kmon/kobject_handler.h"

class Kmon_log_event_requests final : public Kmon_kobject_handler
{
public:
  enum : Mword { Op_lookup = 3, Op_switch = 4, Op_name = 6 };

  Kmon_log_event_requests() : Kmon_kobject_handler(nullptr) {}
  bool invoke(Kobject *o, Mword *reply_tag, Kmon_request const &r) override;
};

void kmon_init_log_event_requests();
