// The decoders of a message on any words: the tag's fields round-trip
// through its encoder and stay within their widths; the receive buffers a
// UTCB names lie before the IPC error word, wherever BR0 points; an
// exception reply's processor state never resumes a thread in HYP or
// monitor mode.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_check.h"
#include "kern/msg_items.h"
#include "q7/msgtag.h"
#include "q7/utcb.h"

namespace {

enum : Mword
{
  Utcb_words = Q7_UTCB_SIZE / sizeof(Mword),
  Psr_mode_mask = 0x1f,
  Psr_usr = 0x10,
  Psr_mon = 0x16,
  Psr_hyp = 0x1a,
  Psr_thumb = 1u << 5,
  Psr_jazelle = 1u << 24,
  Psr_it_mask = (3u << 25) | (0x3fu << 10),
};

void check_tag(q7_msgtag_t t)
{
  unsigned const words = q7_msgtag_words(t), items = q7_msgtag_items(t);
  int const label = q7_msgtag_label(t);
  FUZZ_CHECK(words <= Q7_MSGTAG_WORDS_MASK && items <= Q7_MSGTAG_ITEMS_MASK);
  FUZZ_CHECK(label >= INT16_MIN && label <= INT16_MAX);
  FUZZ_CHECK(q7_msgtag(label, words, items, t & 0xf000) == t);
  FUZZ_CHECK(bool(q7_msgtag_has_error(t)) == bool(t & Q7_MSGTAG_ERROR));
  // An item that fits has both its words among the message registers.
  for (unsigned i = 0; i < items; ++i)
    if (Msg_items::item_fits(words, i))
      FUZZ_CHECK(words + 2 * i + 1 < Msg_items::Mr_limit);
}

void check_buffers(Mword const *utcb)
{
  for (unsigned k = 0; k < Msg_items::Kinds; ++k)
    {
      Msg_items::Rcv_cursor c(utcb, Msg_items::Kind(k));
      unsigned steps = 0;
      for (; c.valid(); c.advance(), ++steps)
        {
          FUZZ_CHECK(steps < Msg_items::Br_limit);
          FUZZ_CHECK(c.control() & Msg_items::Buf_valid);
          Mword const w = c.window();
          if (c.control() & Msg_items::Buf_small)
            FUZZ_CHECK(((w >> 4) & 3) == 3);  // one capability slot
          if (c.has_task())
            (void)c.task_selector();
        }
    }
}

void check_psr(Mword psr, bool tge)
{
  Mword const p = Msg_items::sanitised_psr(psr, tge);
  Mword const mode = p & Psr_mode_mask;
  FUZZ_CHECK(mode != Psr_hyp && mode != Psr_mon);
  FUZZ_CHECK(!tge || mode == Psr_usr);
  FUZZ_CHECK(!(p & Psr_jazelle));
  FUZZ_CHECK((p & Psr_thumb) || !(p & Psr_it_mask));
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  FuzzedDataProvider in(data, size);
  check_tag(in.ConsumeIntegral<q7_msgtag_t>());
  check_psr(in.ConsumeIntegral<Mword>(), in.ConsumeBool());

  // The UTCB on the heap, exactly one UTCB large: a word read beyond it
  // stops the run.
  auto utcb = std::make_unique<Mword[]>(Utcb_words);
  std::memset(utcb.get(), 0, Q7_UTCB_SIZE);
  auto rest = in.ConsumeRemainingBytes<uint8_t>();
  size_t const from = Msg_items::Br0_word * sizeof(Mword);
  if (!rest.empty())
    std::memcpy(reinterpret_cast<uint8_t *>(utcb.get()) + from, rest.data(),
                rest.size() < Q7_UTCB_SIZE - from ? rest.size() : Q7_UTCB_SIZE - from);
  check_buffers(utcb.get());
  return 0;
}
