// User records in the trace buffer. Texts lose their control bytes, so no
// record a program writes can look like one that holds a pointer.

#include "kmon/tbuf_user_records.h"

#include "kmon/tbuf.h"
#include "kmon/tbuf_ipc_payload.h"

namespace {

enum : Mword
{
  Text_word = 2,
  Values_text_word = 5,
  Values_length_word = 4,
};

Mword min(Mword a, Mword b) { return a < b ? a : b; }

// The bytes of a text whose length word says len, from word from on.
Mword sent_bytes(Mword len, Mword from, Mword n) { return min(len, (n - from) * sizeof(Mword)); }

void put_text(Tbuf_record *r, unsigned off, Mword const *words, Mword from, Mword bytes, Mword max)
{
  char const *src = reinterpret_cast<char const *>(words + from);
  char *dst = reinterpret_cast<char *>(r) + off;
  Mword const len = min(bytes, max);
  for (Mword i = 0; i < len; ++i)
    dst[i] = static_cast<unsigned char>(src[i]) < 0x20 ? '.' : src[i];
  dst[len] = 0;
}

}

void tbuf_user_record(Tbuf_user_op op, Mword const *words, Mword n, Tbuf_origin const &who)
{
  Tbuf_record *const r = tbuf_new_entry();
  r->ip = who.ip;
  r->ctx = who.ctx;
  r->kclock = 0;
  r->cpu = Unsigned8(who.cpu);
  if (op == Tbuf_op_text)
    {
      r->type = Tbuf_ke;
      put_text(r, Ke_text, words, Text_word, sent_bytes(words[1], Text_word, n), Ke_text_bytes);
    }
  else if (op == Tbuf_op_values)
    {
      r->type = Tbuf_ke_reg;
      r->set_word(36, words[1]);
      r->set_word(40, words[2]);
      r->set_word(44, words[3]);
      put_text(r, Ke_values_text, words, Values_text_word,
               sent_bytes(words[Values_length_word], Values_text_word, n), Ke_values_text_bytes);
    }
  else
    {
      r->type = Tbuf_ke_bin;
      __builtin_memcpy(reinterpret_cast<char *>(r) + Ke_bin,
                       reinterpret_cast<char const *>(words + Text_word),
                       min(sent_bytes(words[1], Text_word, n), Ke_bin_bytes));
    }
  tbuf_commit(r);
}
