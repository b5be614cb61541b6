// The list of the distinct log events; Return switches the event under
// the cursor together with its duplicates.

#include "kmon/log_view.h"

#include "kmon/kmon_list.h"
#include "kmon/kmon_module.h"
#include "kmon/tbuf_log_events.h"
#include "lib/libc_k/snprintf.h"
#include "types/static_object.h"

namespace {

// The items are pointers straight into the event table, and the first t.distinct entries are the
// ones listed. No copy is kept, so show_item reads the current state on each call.
class Log_list final : public Kmon_list
{
public:
  void *head() override
  {
    Tbuf_log_events const &t = tbuf_log_events();
    // Without events the list has no head, rather than a pointer to an entry that does not exist.
    return t.distinct ? t.begin : nullptr;
  }

  char const *header() override { return "[Log]"; }

  void show_item(Strbuf *b, void *item) override
  {
    Tbuf_log_event const *e = static_cast<Tbuf_log_event const *>(item);
    strbuf_printf(b, "[%s] %s (%s)", log_event_enabled(e) ? "\033[32mON \033[m" : "\033[31moff\033[m", e->name,
                  e->tag());
  }

  int seek(int dir, void **item) override
  {
    Tbuf_log_events const &t = tbuf_log_events();
    Tbuf_log_event *e = static_cast<Tbuf_log_event *>(*item) + dir;
    // A step past either end is refused as a whole, not shortened, and *item keeps its value: with
    // five events, +3 from index 3 stays there.
    if (e < t.begin || e >= t.begin + t.distinct)
      return 0;
    *item = e;
    return 1;
  }

  int enter_item(void *item) override
  {
    Tbuf_log_event const *e = static_cast<Tbuf_log_event const *>(item);
    // Type 0 switches off; switching on passes the event's own type, so the state shown under the
    // cursor decides for all its duplicates.
    log_event_switch_all(e, log_event_enabled(e) ? 0 : log_event_type(e));
    return 1;
  }
};

class Log_module final : public Kmon_module
{
public:
  Log_module() : Kmon_module("MONITORING") {}

  Action_code action(int, void **, char const **, int *) override
  {
    // With no events the command returns at once instead of opening an empty list.
    if (tbuf_log_events().distinct)
      {
        Log_list list;
        list.show();
      }
    return Stay;
  }
  int num_cmds() const override { return 1; }
  Cmd const *cmds() const override { return _cmds; }

private:
  static constexpr Cmd _cmds[1] = {
    { 0, "O", "log", "", "O\tselect log events", nullptr },
  };
};

Static_object<Log_module> log_module;

}

void kmon_init_log_view() { log_module.construct(); }
