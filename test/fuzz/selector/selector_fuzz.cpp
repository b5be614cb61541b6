// The system-call entry's selector decoder on any word: the reply bit wins
// over the thread bit, and that over the index; an index names a slot of
// the object space only below bit 30, and the slot and the operation bits
// give the selector back.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_check.h"
#include "kern/invoke_target.h"
#include "q7/cap_sel.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < sizeof(Mword))
    return 0;
  Mword sel;
  std::memcpy(&sel, data, sizeof(sel));

  Invoke_target const t = Invoke_target::decode(sel);
  if (sel & Q7_CAP_SEL_REPLY)
    FUZZ_CHECK(t.kind == Invoke_target::Reply);
  else if (sel & Q7_CAP_SEL_SELF)
    FUZZ_CHECK(t.kind == Invoke_target::Self);
  else if (sel >= Q7_CAP_SEL_LIMIT)
    FUZZ_CHECK(t.kind == Invoke_target::Invalid);
  else
    {
      FUZZ_CHECK(t.kind == Invoke_target::Slot);
      FUZZ_CHECK(t.index <= Q7_CAP_SEL_INDEX_MAX);
      FUZZ_CHECK(q7_cap_sel(t.index, sel & 0xfff) == sel);
    }
  return 0;
}
