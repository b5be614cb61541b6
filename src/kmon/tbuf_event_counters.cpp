// No kernel path counts these events yet: a selected counter records 0
// until one does.

#include "kmon/tbuf_event_counters.h"

#include "kern/kmon_hooks.h"

// Lets either of two record counters take its value from a kernel event counter word. Selecting an
// event keeps its index in selected[n] and installs the reader function of that slot, and the
// reader looks the word up anew at each call.
Unsigned32 const volatile *tbuf_event_counter_words;

namespace {

enum : Mword { Selected_flag = 0x80000000, Index_mask = 0xff };

char const *const names[Tbuf_event_counters] = {
  "Context switches", "Address space switches", "", "", "Hardware interrupts", "Long IPCs",
  "Page faults", "IO bitmap faults", "Tasks created", "Scheduler calls", "IO bitmap TLB flushs",
  "Exception IPCs",
};

// The event index per slot, -1 for none. The readers use it unchecked as an array index.
int selected[2] = { -1, -1 };

Unsigned64 read_selected(int n)
{
  return tbuf_event_counter_words ? tbuf_event_counter_words[selected[n]] : 0;
}

Unsigned64 read_counter_0() { return read_selected(0); }
Unsigned64 read_counter_1() { return read_selected(1); }

}

bool tbuf_select_counter(int n, Signed32 event)
{
  if (n != 0 && n != 1)
    return false;
  // An event of 0x80000006 is negative and gives index 6, "Page faults"; 0x8000000c gives 12,
  // which is past the last counter and drops the selection.
  Mword const index = Mword(event) & Index_mask;
  if (event >= 0 || index >= Tbuf_event_counters)
    {
      selected[n] = -1;
      tbuf_set_counter_reader(n, nullptr);
      return false;
    }
  // The index is stored before the reader is installed, because the reader depends on it.
  selected[n] = int(index);
  tbuf_set_counter_reader(n, n == 0 ? read_counter_0 : read_counter_1);
  return true;
}

// The value reported for index 6 is 0x80000006, which tbuf_select_counter accepts again as an
// event.
bool tbuf_counter_info(int n, Tbuf_counter_info *info)
{
  if ((n != 0 && n != 1) || selected[n] < 0)
    {
      *info = { "off", "", 0 };
      return false;
    }
  *info = { "on", names[selected[n]], Mword(selected[n]) | Selected_flag };
  return true;
}
