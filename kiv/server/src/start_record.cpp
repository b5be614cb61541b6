// Writing a program's start record.

#include "start_record.h"

#include <string.h>

#include "next_argument.h"
#include "q7/re/ldr/aux_types.h"
#include "q7/runtime_error.h"

namespace Kiv {

namespace {

using namespace Ldr;

enum : uint32_t
{
  Cap_name_len = 16,
  Cap_entry_size = 24,
  Entry_end = 0xffffffff,
  Env_words = 13,
  Aux_record_words = 5,
  Utcb_size = 0x200,
  Fpage_mem = 0x10,
  Fpage_order_shift = 6,

  // aux_vector writes at most 2 + 3 + 10 = 15 pairs and does not check the array's end, so added
  // pairs must stay within this bound.
  Max_aux_pairs = 17,
};

bool is_kmon(Text t)
{
  return t.equals("kmon");
}

// The aux vector from the lowest pair up, {0, 0} last; answers the pairs.
unsigned aux_vector(Ldr::Prog_start_info const &info, uint32_t aux_record, uint32_t env,
                    uint32_t pairs[][2])
{
  unsigned n = 0;
  auto add = [&](uint32_t type, uint32_t value) {
    pairs[n][0] = type;
    pairs[n][1] = value;
    ++n;
  };
  if (info.dyn_entry)
    {
      add(At_base, info.interp_base);
      add(At_entry, info.dyn_entry);
    }
  // The C library walks the program headers by AT_PHENT to find its
  // thread-local data.
  if (info.dyn_phdr)
    {
      add(At_phnum, info.dyn_phnum);
      add(At_phent, Phdr_size);
      add(At_phdr, info.dyn_phdr);
    }
  add(At_egid, 0);
  add(At_gid, 0);
  add(At_euid, 0);
  add(At_uid, 0);
  add(At_pagesz, Stack_writer::Page);
  // setjmp keeps the callee-saved floating-point registers only with VFP.
  add(At_hwcap, Hwcap_vfp | Hwcap_vfpv3);
  add(At_q7_aux, aux_record);
  add(At_q7_kip, info.kip_address);
  add(At_q7_env, env);
  add(At_null, 0);
  return n;
}

void push_cap_entry(Stack_writer &s, uint32_t cap, uint32_t flags, Text const *name)
{
  uint8_t e[Cap_entry_size] = {};
  memcpy(e, &cap, 4);
  memcpy(e + 4, &flags, 4);
  if (!name)
    {
      // The terminator's name bytes stay as they are.
      s.push(nullptr, Cap_entry_size - 8);
      s.push(e, 8);
      return;
    }
  // A name of 16 bytes or more fills the field without a closing zero; a shorter one is padded
  // with zeros.
  memcpy(e + 8, name->p, name->len < Cap_name_len ? name->len : Cap_name_len);
  s.push(e, Cap_entry_size);
}

}

uint32_t Stack_writer::push(void const *bytes, size_t len)
{
  // The first test keeps Page - len from wrapping. With 4000 bytes used, 100 more are refused, as
  // 4000 > 3996.
  if (len > Page || _top - _sp > Page - len)
    throw Q7::Bounds_error("start record beyond the stack's top page");
  _sp -= uint32_t(len);
  if (bytes)
    memcpy(local(_sp), bytes, len);
  return _sp;
}

Pushed_strings push_arguments(Stack_writer &s, Text name, Text args)
{
  Pushed_strings p{ 0, 0, 1 };
  static char const nul = 0;
  // The stack grows down, so each terminator is pushed before its string to land behind it.
  s.push(&nul, 1);
  p.name = p.low = s.push(name.p, name.len);
  for (Argument_split a = next_argument(args); !a.arg.empty(); a = next_argument(a.rest))
    {
      s.push(&nul, 1);
      p.low = s.push(a.arg.p, a.arg.len);
      ++p.count;
    }
  return p;
}

// For the names a, kmon, b the answers are 0x16000, 0xa000 and 0x17000: kmon uses up no number.
// map_capabilities counts the same way, and the two must agree.
uint32_t named_cap_selector(Text const *names, unsigned, unsigned i)
{
  if (is_kmon(names[i]))
    return Cap_kdebug;
  unsigned slot = 0;
  for (unsigned j = 0; j < i; ++j)
    slot += !is_kmon(names[j]);
  return Cap_first_named + (slot << 12);
}

uint32_t write_start_record(Stack_writer &s, Start_record_input const &in)
{
  Ldr::Prog_start_info const &info = *in.info;
  uint32_t const aux[Aux_record_words] = { in.strings.name, Cap_kip_ds, info.debug_level,
                                           info.loader_flags, info.image_base };
  uint32_t const aux_record = s.push(aux, sizeof(aux));

  // The terminator goes first to end up highest; the table then reads upwards from the last name
  // to the first.
  push_cap_entry(s, Cap_invalid, Entry_end, nullptr);
  unsigned named = 0;
  for (unsigned i = 0; i < in.name_count; ++i)
    {
      push_cap_entry(s, named_cap_selector(in.names, in.name_count, i), 0, &in.names[i]);
      named += !is_kmon(in.names[i]);
    }
  uint32_t const caps = s.sp();

  uint32_t const utcb = info.utcb_area_start;
  // The tenth word is the selector number after the named ones: with two names besides kmon, 0x16
  // + 2 = 0x18. The next packs the UTCB area into one word: base 0xb3000000 and order 12 give
  // 0xb3000310.
  uint32_t const env_words[Env_words] = {
    Cap_parent, Cap_rm, Cap_mem_alloc, Cap_log, Cap_thread, Cap_factory, Cap_scheduler,
    Cap_invalid, info.dbg_events ? Cap_dbg_events : Cap_invalid, (Cap_first_named >> 12) + named,
    (utcb & ~uint32_t(0xfff)) | uint32_t(info.utcb_area_order) << Fpage_order_shift | Fpage_mem,
    utcb + Utcb_size, caps,
  };
  uint32_t const env = s.push(env_words, sizeof(env_words));

  uint32_t pairs[Max_aux_pairs][2];
  unsigned const n = aux_vector(info, aux_record, env, pairs);
  unsigned const argc = in.strings.count;
  // argc's word must be 8-byte aligned: the blocks below the environment
  // move down by a word when it would not be.
  s.align(8);
  // Counts the aux pairs, the environment's null, the argc pointers with their null, and argc
  // itself. With n = 10 and argc = 2 that is 80 + 4 + 12 + 4 = 100, so from an aligned start one
  // padding word is needed.
  uint32_t const below = 8 * n + 4 + 4 * (argc + 1) + 4;
  if ((s.sp() - below) % 8)
    s.push(nullptr, 4);
  s.push(pairs, 8 * n);
  s.push_word(0);                      // no environment strings
  s.push_word(0);                      // the end of argv
  // Starting at the lowest string, the last argument, puts its pointer highest and the binary
  // name's lowest, where argv[0] belongs. The strings lie back to back, so the byte after one's
  // terminator starts the next.
  uint32_t str = in.strings.low;
  for (unsigned i = 0; i < argc; ++i)
    {
      s.push_word(str);
      str += uint32_t(strlen(reinterpret_cast<char const *>(s.local(str)))) + 1;
    }
  return s.push_word(argc);
}

}
