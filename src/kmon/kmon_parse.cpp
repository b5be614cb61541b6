// The argument parser of the debugger's commands.

#include "kmon/kmon_parse.h"

#include <stdio.h>
#include <string.h>

#include "kmon/kmon_input.h"

namespace {

Kmon_format_handler format_handlers[26];

bool is_end_key(int c) { return c == Key_lf || c == Key_cr || c == ' '; }
bool is_erase_key(int c) { return c == Key_backspace || c == Key_del; }
bool is_control(int c) { return c < ' ' || c == Key_del || c > 0xff; }

void erase_on_screen()
{
  if (dbg_short_mode)
    fputs("\b \b", stdout);
}

// One conversion's size and width, as the format gave them.
struct Spec
{
  unsigned width = 0;
  int size = 4;
};

// The value of a number typed so far; it follows from the accepted
// characters alone, so an erase replays what is left.
class Number_input
{
public:
  // A digit limit of 0 means none. Two hexadecimal digits fill a byte, so size 2 allows 4 digits,
  // size 4 allows 8 and size 8 allows 16.
  Number_input(char conv, int size) : _conv(conv)
  {
    _base = (conv == 'x' || conv == 'X' || conv == 'p') ? 16 : conv == 'o' ? 8 : 10;
    _cur_base = _base;
    _max_digits = 0;
    if (conv == 'x' || conv == 'X')
      _max_digits = size == 2 ? 4 : size == 8 ? 16 : 8;
    else if (conv == 'p')
      _max_digits = 8;
  }

  // Takes c when it fits here; false when it is to be ignored.
  bool take(int c)
  {
    if (_len == sizeof(_typed))
      return false;
    if (!accepts(c))
      return false;
    _typed[_len++] = char(c);
    replay();
    return true;
  }

  // Undoes the last accepted character; false when there is none.
  bool erase()
  {
    if (!_len)
      return false;
    --_len;
    replay();
    return true;
  }

  // Whether the number is complete by its width or its digit limit.
  bool full(unsigned width) const
  {
    // The width counts typed characters, sign and prefix included, while the digit limit leaves
    // out a "0x": "%x" takes the prefix and eight digits more.
    return (width && _len >= width) || (_max_digits && _digits >= _max_digits);
  }

  bool empty() const { return !_digits; }
  bool prefix_erased() const { return _prefix_erased; }
  // Negation wraps in two's complement: -5 stored in four bytes is 0xfffffffb.
  Unsigned64 value() const { return _negative ? Unsigned64(0) - _value : _value; }

private:
  bool signed_conv() const { return _conv == 'd' || _conv == 'i'; }

  int digit_of(int c) const
  {
    int d = -1;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    return d < _cur_base ? d : -1;
  }

  bool accepts(int c) const
  {
    if (c == '-')
      return signed_conv() && !_len;
    if (c == 'x' || c == 'X')
      {
        // The x must follow one leading zero, behind the sign if there is one: _len is 1 for "0"
        // and 2 for "-0".
        bool const after_zero = _len == 1u + _negative && _typed[_len - 1] == '0';
        if (_conv == 'i')
          return after_zero && _cur_base == 8;
        return after_zero && !_prefix_erased;
      }
    return digit_of(c) >= 0;
  }

  // Rebuilds the state from _typed, so an erase can also undo a change of base: with %i, taking
  // the x off "0x" goes from base 16 back to 8.
  void replay()
  {
    _negative = false;
    _prefix_erased = false;
    _cur_base = _base;
    _value = 0;
    _digits = 0;
    for (unsigned i = 0; i < _len; ++i)
      step(_typed[i], i);
  }

  void step(char c, unsigned pos)
  {
    if (c == '-')
      {
        _negative = true;
        return;
      }
    // With %i a leading zero selects octal until an x follows: "017" gives 1 * 8 + 7 = 15, "0x1f"
    // gives 1 * 16 + 15 = 31. The zero counts as a digit, so "0" alone is a number.
    if (_conv == 'i' && c == '0' && pos == unsigned(_negative) && _cur_base == 10)
      {
        _cur_base = 8;
        ++_digits;
        return;
      }
    if (c == 'x' || c == 'X')
      {
        if (_conv == 'i')
          _cur_base = 16;
        else
          _prefix_erased = true;
        // The "0" of the prefix does not count as a digit.
        --_digits;
        return;
      }
    _value = _value * unsigned(_cur_base) + unsigned(digit_of(c));
    ++_digits;
  }

  char _conv;
  int _base;
  int _cur_base = 10;
  unsigned _max_digits;
  char _typed[64];
  unsigned _len = 0;
  unsigned _digits = 0;
  bool _negative = false;
  bool _prefix_erased = false;
  Unsigned64 _value = 0;
};

class Parser
{
public:
  explicit Parser(char const *args) : _text(args) {}

  // The next key: the pushed-back one, the keyboard in short mode, the
  // command line's rest in long mode (then carriage returns).
  int next_char()
  {
    if (dbg_next_key != Key_none)
      {
        int c = dbg_next_key;
        dbg_next_key = Key_none;
        return c;
      }
    if (dbg_short_mode)
      return dbg_getchar();
    // Endless carriage returns settle a missing argument: a word stays empty, a number is an
    // error.
    if (!_text || !*_text)
      return Key_cr;
    return static_cast<unsigned char>(*_text++);
  }

  // In long mode the arguments are separated by blanks.
  int next_skipping_blanks()
  {
    int c = next_char();
    // A blank in short mode is kept, because there it ends the field.
    while (!dbg_short_mode && c == ' ')
      c = next_char();
    return c;
  }

  // Takes one key as it is, blanks included, without waiting for an end key. Escape aborts; %C
  // differs from %c only in echoing nothing.
  int read_key(char conv, unsigned char **buf)
  {
    int c = next_char();
    if (c == Key_esc)
      return Parse_error;
    if (conv == 'c' && c >= ' ' && c < Key_del)
      dbg_echo(c);
    if (*buf)
      *(*buf)++ = static_cast<unsigned char>(c);
    return -1;
  }

  // The width is the field's size with its final zero, so "%8s" keeps at most 7 characters and
  // drops further ones. Without a width nothing is read and the buffer does not advance.
  int read_word(char conv, Spec const &s, unsigned char **buf)
  {
    if (!s.width)
      return -1;
    char *field = reinterpret_cast<char *>(*buf);
    Kmon_complete_fn complete = nullptr;
    // For %S the caller must have put a completion function's pointer directly behind the field;
    // memcpy copes with any alignment.
    if (conv == 'S')
      memcpy(&complete, *buf + s.width, sizeof(complete));
    unsigned len = 0;
    for (int c = next_skipping_blanks();; c = next_char())
      {
        if (is_end_key(c))
          break;
        if (c == Key_esc)
          return Parse_error;
        if (is_erase_key(c))
          {
            if (len)
              {
                --len;
                erase_on_screen();
              }
          }
        else if (!is_control(c) && len < s.width - 1)
          {
            field[len++] = char(c);
            dbg_echo(c);
          }
        // The completion needs a terminated string, and it also runs for keys that added nothing,
        // such as an erase or a control key.
        field[len] = 0;
        if (complete)
          len = run_completion(complete, field, s.width, len, c);
      }
    field[len] = 0;
    field[s.width - 1] = 0;
    *buf += s.width + (complete ? sizeof(complete) : 0);
    return -1;
  }

  // Ends at an end key or once the number is full, so "%2x" is done after "1f". Input without
  // digits, even a lone "-" or "0x", is an error and stores nothing.
  int read_number(char conv, Spec const &s, unsigned char **buf)
  {
    Number_input n(conv, s.size);
    if (conv == 'o')
      dbg_echo('0');
    for (int c = next_skipping_blanks(); !is_end_key(c); c = next_char())
      {
        if (c == Key_esc)
          return Parse_error;
        if (take_number_key(n, c) && n.full(s.width))
          break;
      }
    if (n.empty())
      return Parse_error;
    if (*buf)
      {
        store(*buf, n.value(), s.size);
        *buf += s.size;
      }
    return -1;
  }

  char const **cursor() { return &_text; }

private:
  static void store(unsigned char *buf, Unsigned64 v, int size)
  {
    if (size == 2)
      {
        Unsigned16 h = Unsigned16(v);
        memcpy(buf, &h, 2);
      }
    else if (size == 8)
      {
        Unsigned32 w[2] = { Unsigned32(v), Unsigned32(v >> 32) };
        memcpy(buf, w, 8);
      }
    else
      {
        Unsigned32 w = Unsigned32(v);
        memcpy(buf, &w, 4);
      }
  }

  // Applies one key to the number; true when it added a character.
  static bool take_number_key(Number_input &n, int c)
  {
    // An erase answers false, so read_number tests for a full number only after a key that added
    // something.
    if (is_erase_key(c))
      {
        if (n.erase())
          erase_on_screen();
        return false;
      }
    bool const had_prefix = n.prefix_erased();
    if (!n.take(c))
      return false;
    dbg_echo(c);
    // "0x" in front of a hexadecimal number disappears again.
    if (n.prefix_erased() && !had_prefix)
      {
        // One erase removes the x just echoed, the other the 0 before it.
        erase_on_screen();
        erase_on_screen();
      }
    return true;
  }

  // Lets the function rewrite the field, then adjusts the screen by length alone: growing from 3
  // characters to 6 prints the last 3, shrinking from 3 to 1 erases 2. Changes within the part
  // already shown are not redrawn.
  static unsigned run_completion(Kmon_complete_fn complete, char *field, unsigned width,
                                 unsigned typed, int key)
  {
    char *p = field;
    complete(&p, width, key);
    field[width - 1] = 0;
    unsigned const now = unsigned(strlen(field));
    if (now > typed)
      fputs(field + typed, stdout);
    for (unsigned i = now; i < typed; ++i)
      fputs("\b \b", stdout);
    return now;
  }

  char const *_text;
};

// Reads what stands between % and the letter, and leaves *fmt at the letter: "10ll" gives width 10
// and size 8, "h" size 2, and a single l keeps 4.
Spec read_spec(char const **fmt)
{
  Spec s;
  char const *p = *fmt;
  while (*p >= '0' && *p <= '9')
    s.width = s.width * 10 + unsigned(*p++ - '0');
  if (*p == 'h')
    {
      s.size = 2;
      ++p;
    }
  else if (*p == 'l')
    {
      ++p;
      if (*p == 'l')
        {
          s.size = 8;
          ++p;
        }
    }
  *fmt = p;
  return s;
}

// One conversion; -1 to go on, else the parser's answer.
int convert(Parser &parser, char conv, Spec &s, unsigned char **buf)
{
  // The Parse_ answers must not be negative, since dbg_parse_args goes on at any value below 0.
  switch (conv)
    {
    case '%':
      dbg_echo('%');
      return -1;
    case 'c':
    case 'C':
      return parser.read_key(conv, buf);
    case 's':
    case 'S':
      return parser.read_word(conv, s, buf);
    case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
      return parser.read_number(conv, s, buf);
    case 'p':
      s.size = 4;
      return parser.read_number(conv, s, buf);
    case 't':
      printf("%%t is not supported...\n");
      return -1;
    default:
      break;
    }
  if (conv >= 'b' && conv <= 'z' && format_handlers[conv - 'a'])
    {
      // The handler gets the text cursor, so it can consume long-mode input itself, and may change
      // s.size, by which the buffer then advances.
      int r = format_handlers[conv - 'a'](conv, &s.size, parser.cursor(), *buf);
      if (r)
        return r == Kmon_module::Stay ? Parse_stay : r == Kmon_module::Leave ? Parse_leave
                                                                           : Parse_error;
      if (*buf)
        *buf += s.size;
      return -1;
    }
  puts(" unknown format! ");
  return Parse_error;
}

}

bool dbg_register_format(char letter, Kmon_format_handler handler)
{
  if (letter < 'a' || letter > 'z' || format_handlers[letter - 'a'])
    return false;
  format_handlers[letter - 'a'] = handler;
  return true;
}

// Fills the buffer, runs the action and repeats while it asks for a reparse. In long mode "w 100"
// for the options command takes two passes: %c stores w, the action asks for " screenwidth=%d",
// and %d skips the blank and stores 100.
int dbg_parse_args(Kmon_module *m, Kmon_module::Cmd const *cmd, char const *args, int first_key)
{
  dbg_next_key = first_key;
  // Built once, outside the loop, so that a reparse reads on in the same text.
  Parser parser(args);
  void *buf_start = cmd->args;
  char const *fmt = cmd->fmt ? cmd->fmt : "";
  for (;;)
    {
      // Values lie back to back without padding: after "%c%x" the number starts at byte 1, so a
      // structure used as buffer must be packed.
      unsigned char *buf = static_cast<unsigned char *>(buf_start);
      for (char const *p = fmt; *p;)
        {
          if (*p != '%')
            {
              // Plain format text is a prompt; it is not matched against the input.
              if (dbg_short_mode)
                putchar(*p);
              ++p;
              continue;
            }
          ++p;
          Spec s = read_spec(&p);
          if (!*p)
            break;
          int const r = convert(parser, *p++, s, &buf);
          if (r >= 0)
            return r;
        }

      void *action_buf = buf_start;
      char const *action_fmt = fmt;
      switch (m->action(int(cmd->id), &action_buf, &action_fmt, &dbg_next_key))
        {
        case Kmon_module::Stay: return Parse_stay;
        case Kmon_module::Leave: return Parse_leave;
        case Kmon_module::Completed: return Parse_completed;
        case Kmon_module::Reparse:
          dbg_next_key = Key_none;
          break;
        case Kmon_module::Reparse_keep_key:
          break;
        default:
          return Parse_error;
        }
      buf_start = action_buf;
      // With an empty format the next pass reads nothing and calls the action again at once.
      fmt = action_fmt ? action_fmt : "";
    }
}
