// Log writes: send-only messages of the log protocol's write operation.

#include "q7/log.h"

#include <cstring>

#include "q7/ipc.h"
#include "utcb_save.h"

// Sends text to the log in chunks of at most Q7_LOG_CHUNK bytes; an empty text sends nothing, and
// the first failed send silently drops the rest.
extern "C" void q7_log_write(q7_umword_t log, char const *text, unsigned long len)
{
  q7_utcb *u = q7_current_utcb();
  Vorq::Utcb_mr_save saved(u);
  q7_cap_sel_t sel = (log & ~q7_cap_sel_t(0x7ff)) | Q7_CAP_SEL_SEND;
  while (len)
    {
      unsigned long n = len < Q7_LOG_CHUNK ? len : (unsigned long)Q7_LOG_CHUNK;
      u->mr[0] = Q7_LOG_OP_WRITE;
      u->mr[1] = n;
      memcpy(&u->mr[2], text, n);
      // Two leading words plus the text rounded up to whole words: 5 bytes make 4 words.
      q7_msgtag_t tag = q7_msgtag(Q7_PROTO_LOG, 2 + (n + 3) / 4, 0, Q7_MSGTAG_SCHEDULE);
      if (q7_msgtag_has_error(Q7::invoke(sel, tag, Q7_TIMEOUT_NEVER, u).tag))
        return;
      text += n;
      len -= n;
    }
}
