/*
 * Writes a new program's first stack block by running one layout routine twice: once with a writer
 * that has no buffer and only counts words, then with one that stores them. Because both passes
 * share lay_out, the size checked against the stack window is the size later written.
 */
#include "initial_stack.h"

#include <cstring>

#include "q7/re/ldr/aux_types.h"

namespace Rilo {

namespace {

using namespace Ldr;

enum : std::uint32_t { Page_size = 4096, Word = 4 };

// Lays the words out from the lowest address up, in the order the program
// reads them; what the pushing order of the format gives, reversed.
class Word_writer
{
public:
  // Counts only, without out.
  explicit Word_writer(std::uint8_t *out) : _out(out) {}

  void word(std::uint32_t v)
  {
    if (_out)
      std::memcpy(_out + _n * Word, &v, Word);
    ++_n;
  }
  void pair(std::uint32_t type, std::uint32_t value)
  {
    word(type);
    word(value);
  }
  void words(std::uint32_t const *v, unsigned n)
  {
    for (unsigned i = 0; i < n; ++i)
      word(v[i]);
  }
  std::uint64_t count() const { return _n; }

private:
  std::uint8_t *_out;
  std::uint64_t _n = 0;
};

void lay_out(Word_writer &w, Initial_stack_args const &a)
{
  w.word(a.argc);
  w.words(a.argv, a.argc);
  w.word(0);
  w.words(a.envp, a.envc);
  w.word(0);
  if (a.has_interpreter) {
    w.pair(At_base, a.interp_base);
    w.pair(At_entry, a.entry);
  }
  if (a.has_phdrs) {
    w.pair(At_phnum, a.phnum);
    w.pair(At_phdr, a.phdr);
  }
  w.pair(At_egid, 0);
  w.pair(At_gid, 0);
  w.pair(At_euid, 0);
  w.pair(At_uid, 0);
  w.pair(At_hwcap, Hwcap_vfp | Hwcap_vfpv3);
  w.pair(At_phent, Phdr_size);
  w.pair(At_pagesz, Page_size);
  if (a.aux_record)
    w.pair(At_q7_aux, a.aux_record);
  w.pair(At_q7_kip, a.kip);
  w.pair(At_q7_env, a.env_record);
  w.pair(At_null, 0);
}

}

Stack_result build_initial_stack(Stack_window const &stack, std::uint32_t sp,
                                 Initial_stack_args const &args)
{
  Word_writer counter(nullptr);
  lay_out(counter, args);
  std::uint64_t const top = sp & ~7u;
  // The start rounds down and the size rounds up to 8, so their difference stays aligned: 27 words
  // are 108 bytes, rounded to 112, and the 4 spare bytes above the last pair are zeroed.
  std::uint64_t const bytes = (counter.count() * Word + 7) & ~std::uint64_t(7);
  // The position of top is tested first, since top - stack.base would wrap to a huge room if top
  // lay below the window.
  if (top > std::uint64_t(stack.base) + stack.size || top < stack.base ||
      bytes > top - stack.base)
    return {-7, sp};
  std::uint32_t const low = std::uint32_t(top - bytes);
  std::uint8_t *at = stack.mem + (low - stack.base);
  Word_writer w(at);
  lay_out(w, args);
  std::memset(at + counter.count() * Word, 0, bytes - counter.count() * Word);
  return {0, low};
}

}
