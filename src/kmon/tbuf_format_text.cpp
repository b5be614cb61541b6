// The small printers of the trace records: times, message tags and IPC
// errors.

#include "kmon/tbuf_format.h"

namespace {

// Turns raw numbers from trace records into short text: times with a unit, message tags with their
// fields, and error words by name. The functions keep no state and do not depend on one another.
// The names sit in tables indexed by number after a range check, so the position of an entry
// carries its meaning.
typedef unsigned long ul;

enum : Mword
{
  Tag_words = 0x3f,
  Tag_items_shift = 6,
  Tag_items = 0x3f,
  Tag_flags_shift = 12,
  Label_shift = 16,
  Error_kind_shift = 1,
  Error_kind_mask = 0xf,
};

// Entry 0 belongs to label -1, entry 1 to label -2 and so on. The null entry for label -7 makes
// print_msgtag fall back to the number.
char const *const kernel_protocols[] = {
  "Kirq", "Kpf", "Kpreempt", "Ksysexc", "Kexc", "Kvarda", nullptr, "Kiopf", "Kcapfault", "Kobj",
  "Ktask", "Kthread", "Klog", "Ksched", "Kfactory", "Kvm", "Kdmaspc", "Kirqsnd", "Kirqmux", "Ksem",
  "Kmeta", "Kiommu", "Kdbg", "Ksmc",
};

char const *const user_protocols[] = {
  "ds", "name", "parent", "goos", "ma", "rm", "ev", "inh", "dmaspc", "mmiospc",
};

char const *protocol_name(Signed32 label)
{
  if (label <= -1 && label >= -24)
    return kernel_protocols[-label - 1];
  if (label >= 0x4000 && label <= 0x4009)
    return user_protocols[label - 0x4000];
  return nullptr;
}

char const *const error_names[] = {
  "OK", "timeout", "not existent", "canceled", "overflow", "xfer snd", "xfer rcv", "aborted",
  "map failed",
};

}

void print_time_us(Strbuf *b, Signed64 us, bool mark)
{
  if (us < -99999999)
    {
      strbuf_printf(b, "<-%us", 99u);
      return;
    }
  if (us > 99999999)
    {
      strbuf_printf(b, ">%us", 99u);
      return;
    }
  if (mark)
    strbuf_printf(b, "=");
  if (us < 0)
    {
      strbuf_printf(b, "-");
      us = -us;
    }
  // The limits above ensure that the value fits here after its sign is removed. Digits are cut
  // off, not rounded: 1234567 prints "1.2s", 123456 "123m", 1234 "1.2m" and 999 "999u".
  unsigned const u = unsigned(us);
  if (u > 9999999)
    strbuf_printf(b, "%us", u / 1000000);
  else if (u >= 1000000)
    strbuf_printf(b, "%u.%us", u / 1000000, u / 100000 % 10);
  else if (u > 9999)
    strbuf_printf(b, "%um", u / 1000);
  else if (u >= 1000)
    strbuf_printf(b, "%u.%um", u / 1000, u / 100 % 10);
  else
    strbuf_printf(b, "%uu", u);
}

void print_msgtag(Strbuf *b, Mword tag)
{
  // The shift is done on a signed value so that kernel labels stay negative: a tag of 0xffff0002
  // has label -1 and prints "Kirq,w=2,i=0".
  Signed32 const label = Signed32(tag) >> Label_shift;
  if (char const *name = protocol_name(label))
    strbuf_printf(b, "%s", name);
  else
    strbuf_printf(b, "%lx", ul(label));
  static char const letters[] = "FSPE";
  // Room for four letters, the comma and the NUL that the zero initialiser provides.
  char flags[6] = {};
  unsigned n = 0;
  for (unsigned i = 0; i < 4; ++i)
    if (tag & (1u << (Tag_flags_shift + i)))
      flags[n++] = letters[i];
  if (n)
    flags[n++] = ',';
  strbuf_printf(b, ",%s%sw=%d,i=%d", flags, "", int(tag & Tag_words),
                int((tag >> Tag_items_shift) & Tag_items));
}

char const *ipc_error_name(Mword err)
{
  // Bit 0 is dropped, so an error word of 6 gives kind 3, "canceled". Kinds 9 to 15 have no entry
  // and read "unknown".
  Mword const kind = (err >> Error_kind_shift) & Error_kind_mask;
  return kind < sizeof(error_names) / sizeof(error_names[0]) ? error_names[kind] : "unknown";
}
