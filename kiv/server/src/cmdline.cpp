/*
 * Splits the root task's command line into words and turns its options into start settings.
 * parse_options takes one word at a time from next_word and passes long options to a table of
 * handlers, which store the value or have parse_flag_list turn it into bits. Texts are handed on
 * as views into the command line, so that memory must outlive the Start_options. Unknown options
 * are skipped, with a warning if warnings are on.
 */
#include "cmdline.h"

#include "kiv_dbg.h"

namespace Kiv {

namespace {

bool is_blank(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_separator(char c) { return c == ',' || c == '|' || c == '+'; }

Flag_name const debug_flag_names[] = {
  { "info", 0x1 }, { "nfo", 0x1 }, { "warn", 0x2 }, { "boot", 0x4 }, { "server", 0x10 },
  { "svr", 0x10 }, { "exceptions", 0x20 }, { "exc", 0x20 }, { "loader", 0x80 }, { "ldr", 0x80 },
  { "ns", 0x400 }, { "all", 0xffffffff },
};

Flag_name const loader_flag_names[] = {
  { "pre_alloc", 0x1 }, { "eager_map", 0x1 }, { "all_segs_cow", 0x2 }, { "pinned_segs", 0x4 },
  { "exit", 0x10 },
};

template<unsigned N>
unsigned flags(Text value, Flag_name const (&names)[N], char const *option)
{
  return parse_flag_list(value, names, N, Text{ option, std::strlen(option) });
}

#ifdef KIV_TEST_OPTIONS
// A count of 1 to 9; anything else is one run.
unsigned run_count(Text v)
{
  return v.len == 1 && v.p[0] >= '1' && v.p[0] <= '9' ? unsigned(v.p[0] - '0') : 1;
}
#endif

// handle gets what follows name in the word, so a name that takes a value includes its '='.
struct Option
{
  char const *name;
  void (*handle)(Start_options *o, Text value);
};

// Handlers assign, so a repeated option replaces the earlier value: "--debug=info --debug=warn"
// leaves 0x2. "--debug=" sets the process's level at once and leaves the Start_options alone.
Option const kiv_options[] = {
  { "--debug=",
    [](Start_options *, Text v) { Vorq::Dbg::level = flags(v, debug_flag_names, "--debug="); } },
  { "--init=", [](Start_options *o, Text v) { o->init_program = v; } },
  { "--vorq-dbg=",
    [](Start_options *o, Text v) { o->vorq_debug_level = flags(v, debug_flag_names, "--vorq-dbg="); } },
  { "--ldr-flags=",
    [](Start_options *o, Text v) { o->loader_flags = flags(v, loader_flag_names, "--ldr-flags="); } },
#ifdef KIV_TEST_OPTIONS
  { "--with-ferlo", [](Start_options *o, Text v) { o->ferlo_runs = run_count(v.from(v.len != 0)); } },
#endif
};

void long_option(Text word, Start_options *out)
{
  // A prefix match, first entry first: "--debug=warn" passes "warn" on, while "--debug" without
  // '=' matches no entry and is reported.
  for (Option const &o : kiv_options)
    if (word.starts_with(o.name))
      {
        o.handle(out, word.from(std::strlen(o.name)));
        return;
      }
  if (dbg_warn.is_on())
    dbg_warn.printf("unknown command-line option '%.*s'\n", int(word.len), word.p);
}

void short_options(Text word)
{
  // No short option is known, so each letter is reported by itself: "-ab" gives two warnings.
  for (std::size_t i = 1; i < word.len; ++i)
    if (dbg_warn.is_on())
      dbg_warn.printf("unknown command-line option '%c'\n", word.p[i]);
}

}

// Leading blanks are skipped before start is set. From "  'a b' c" come the word "a b", a start at
// the first quote and the rest " c".
Word next_word(Text text)
{
  text = text.to_nul();
  std::size_t i = 0;
  while (i < text.len && is_blank(text.p[i]))
    ++i;
  Word w;
  w.start = text.from(i);
  if (i == text.len)
    return w;
  char const first = text.p[i];
  std::size_t end;
  std::size_t word_at = i;
  // A quote counts only as the word's first character: a"b c" splits at the blank into a"b and c".
  if (first == '\'' || first == '"')
    {
      word_at = i + 1;
      void const *close = word_at < text.len ? std::memchr(text.p + word_at, first, text.len - word_at)
                                             : nullptr;
      // The empty word makes callers stop here, as at the end of the text.
      if (!close)
        return Word{ Text{}, w.start, Text{} };
      end = std::size_t(static_cast<char const *>(close) - text.p);
    }
  else
    {
      end = i;
      while (end < text.len && !is_blank(text.p[end]))
        ++end;
    }
  w.word = Text{ text.p + word_at, end - word_at };
  w.rest = text.from(end + 1);
  return w;
}

// Names must match a whole piece: with the debug names "warn|boot" gives 0x2 | 0x4 = 0x6.
unsigned parse_flag_list(Text list, Flag_name const *names, unsigned count, Text option)
{
  Text const shown = option.len && option.p[option.len - 1] == '=' ? Text{ option.p, option.len - 1 }
                                                                   : option;
  unsigned value = 0;
  list = list.to_nul();
  std::size_t i = 0;
  while (i < list.len)
    {
      std::size_t end = i;
      while (end < list.len && !is_separator(list.p[end]))
        ++end;
      Text const piece{ list.p + i, end - i };
      // "info,,warn" therefore yields 0x1: the empty second piece stops the scan before "warn".
      if (piece.empty())
        break;
      unsigned n = 0;
      while (n < count && !piece.equals(names[n].name))
        ++n;
      if (n < count)
        value |= names[n].value;
      else if (dbg_warn.is_on())
        dbg_warn.printf("ignore unknown argument for %.*s: '%.*s'\n", int(shown.len), shown.p,
                        int(piece.len), piece.p);
      i = end + 1;
    }
  return value;
}

void parse_options(Text cmdline, Start_options *out)
{
  // Drops the program's own name.
  Text rest = next_word(cmdline).rest;
  for (;;)
    {
      Word const w = next_word(rest);
      // Besides the end of the text, an unterminated quote or an empty pair of quotes ends the
      // options, and init_arguments stays as it was.
      if (w.word.empty())
        return;
      Text const word = w.word;
      if (word.p[0] != '-')
        {
          // Uses start, not word, so that the arguments keep their first quote: 'a b' c is passed
          // on whole.
          out->init_arguments = w.start.to_nul();
          return;
        }
      // Must precede the long options, whose "--" prefix this word has too.
      if (word.equals("--"))
        {
          out->init_arguments = w.rest;
          return;
        }
      if (word.len == 1)
        {
          if (dbg_warn.is_on())
            dbg_warn.printf("empty command-line option '%.*s'\n", int(word.len), word.p);
        }
      else if (word.starts_with("--"))
        long_option(word, out);
      else
        short_options(word);
      rest = w.rest;
    }
}

}
