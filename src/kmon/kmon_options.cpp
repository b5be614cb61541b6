// The options command "J".

#include "kmon/kmon_options.h"

#include <stdio.h>
#include <string.h>

#include "kern/delay.h"
#include "kern/kernel_console.h"
#include "kmon/kmon_input.h"
#include "kmon/kmon_module.h"
#include "kmon/kmon_settings.h"
#include "types/static_object.h"

namespace {

// Each byte of a reply may take 4000 polls of 50 us, about 200 ms; the wait starts anew for the
// next byte.
enum : unsigned
{
  Reply_polls = 4000,
  Reply_poll_us = 50,
  Us_per_s = 1000000,
};

// The terminal's answer to a cursor-position query.
struct Position
{
  unsigned row, column;
};

// The console's next byte within the reply's wait, or -1.
int reply_char(Console *con)
{
  for (unsigned i = 0; i < Reply_polls; ++i)
    {
      int c = con->getchar(false);
      if (c != -1)
        return c;
      delay_us(Reply_poll_us);
    }
  return -1;
}

// A decimal number up to the byte end; false for anything else.
bool reply_number(Console *con, char end, unsigned *v)
{
  unsigned n = 0, digits = 0;
  for (;;)
    {
      int c = reply_char(con);
      if (c == end && digits)
        {
          *v = n;
          return true;
        }
      // A timeout (-1) fails here too, as does a fifth digit, so a value is at most 9999.
      if (c < '0' || c > '9' || ++digits > 4)
        return false;
      n = n * 10 + unsigned(c - '0');
    }
}

// Sends the query and reads an answer of the form ESC [ row ; column R: "24;80R" after the bracket
// gives row 24 and column 80. On false, p may be half filled.
bool query_position(Console *con, Position *p)
{
  static char const query[] = "\033[6n";
  con->write(query, sizeof(query) - 1);
  int c;
  // Skips bytes that arrive before the answer's escape, which is accepted under either key code.
  do
    c = reply_char(con);
  while (c != -1 && c != Key_esc && c != Key_escape_alone);
  if (c == -1 || reply_char(con) != '[')
    return false;
  return reply_number(con, ';', &p->row) && reply_number(con, 'R', &p->column);
}

unsigned clamp(unsigned v, unsigned lo, unsigned hi)
{
  return v < lo ? lo : v > hi ? hi : v;
}

// Asks the terminal where its bottom-right corner is. The answer is kept
// inside the ranges "J w" and "J h" accept: the views divide by it.
void detect_screen_size()
{
  Console *con = kernel_console()->find_console(Console::Uart);
  if (!con)
    return;
  // Empties the input first, so that older bytes are not taken for the answer.
  while (con->getchar(false) != -1)
    ;
  Position saved, corner;
  if (!query_position(con, &saved))
    return;
  // Sets a scroll region of 500 rows and moves the cursor to 500,500. A smaller terminal stops it
  // at its own corner, which the second query then reads.
  static char const far_corner[] = "\033[1;500r\033[500;500H";
  con->write(far_corner, sizeof(far_corner) - 1);
  if (!query_position(con, &corner))
    return;
  kmon_settings.width = clamp(corner.column, Kmon_settings::Min_width, Kmon_settings::Max_width);
  kmon_settings.height = clamp(corner.row, Kmon_settings::Min_height, Kmon_settings::Max_height);
  // Room for the longest text: row and column have at most four digits, and even a ten-digit
  // height makes 27 characters plus the final zero.
  char restore[28];
  int const n = snprintf(restore, sizeof(restore), "\033[1;%ur\033[%u;%uH", kmon_settings.height,
                         saved.row, saved.column);
  con->write(restore, n < int(sizeof(restore)) ? size_t(n) : sizeof(restore) - 1);
}

// Works in up to two passes of the parser: the first reads the option letter into _letter; if the
// option needs a value, ask() sends the parser back for it and the second pass applies it.
class Options_module final : public Kmon_module
{
public:
  Options_module() : Kmon_module("GENERAL") {}

  Action_code action(int, void **args, char const **fmt, int *) override
  {
    // Compares pointers, not text: the parser hands over the command's own format on the first
    // pass and the one set by ask() on the second. A follow-up format must therefore never be this
    // same pointer.
    if (*fmt == _cmds[0].fmt)
      return first_stage(args, fmt);
    return second_stage();
  }

  int num_cmds() const override { return 1; }
  Cmd const *cmds() const override { return _cmds; }

private:
  // The buffer must fit the conversion in next: %d stores four bytes, as into _value, and %c one
  // byte, as into _key.
  Action_code ask(void **args, char const **fmt, void *buf, char const *next)
  {
    *args = buf;
    *fmt = next;
    return Reparse;
  }

  Action_code first_stage(void **args, char const **fmt)
  {
    switch (_letter)
      {
      case 'w': return ask(args, fmt, &_value, " screenwidth=%d");
      case 'h': return ask(args, fmt, &_value, " screenheight=%d");
      case 'c': return ask(args, fmt, &_key, " promptcolor=%c");
      case 'b': return ask(args, fmt, &_value, " seconds=%d");
      case 'd':
        if (!kernel_console()->find_console(Console::Direct))
          {
            puts("\nDirect console not available");
            return Error;
          }
        return ask(args, fmt, &_key, "%c");
      case 'H':
      case 'S':
        detect_screen_size();
        return Stay;
      case 'i':
        // A width of 80 gives (80 - 8) / 9 + 1 = 9 for Cols.
        printf("\nScreen dimensions: %ux%u Cols: %lu\n", kmon_settings.width, kmon_settings.height,
               (unsigned long)((kmon_settings.width - 8) / 9 + 1));
        return Stay;
      case 'o':
        puts("\nConnected consoles:");
        kernel_console()->list_consoles();
        return Stay;
      case 'B':
        puts("\nKMON: Ignoring input, enable again by typing 'input'");
        kernel_console()->block_input();
        return Leave;
      default:
        return Error;
      }
  }

  Action_code second_stage()
  {
    switch (_letter)
      {
      case 'w':
        kmon_settings.set_width(_value);
        return Stay;
      case 'h':
        kmon_settings.set_height(_value);
        return Stay;
      case 'c':
        if (!dbg_set_prompt_color(_key))
          {
            dbg_echo(_key);
            puts(" - color expected (lLrRgGbByYmMcCwW)!");
          }
        return Stay;
      case 'd':
        set_direct_output(_key == '+');
        return Stay;
      case 'b':
        // A time the 32-bit count cannot mean (0 or negative) blocks nothing.
        if (_value <= 0)
          return Error;
        printf("\nKMON: Ignoring input for %u seconds\n", unsigned(_value));
        // Widened before multiplying: 5000 seconds are 5,000,000,000 us, more than 32 bits hold.
        kernel_console()->block_input_for(Unsigned64(_value) * Us_per_s);
        return Leave;
      default:
        return Error;
      }
  }

  static void set_direct_output(bool on)
  {
    printf(" Direct console %s\n", on ? "enabled" : "disabled");
    kmon_settings.direct_output = on;
    if (on)
      kernel_console()->change_state(Console::Direct, 0, ~Mword(0), Console::Output_enabled);
    else
      kernel_console()->change_state(Console::Direct, 0, ~Mword(Console::Output_enabled), 0);
  }

  unsigned char _letter = 0;
  unsigned char _key = 0;
  int _value = 0;
  Cmd const _cmds[1] = {
    { 0, "J", "Kmon options", "%c",
      "Jc<color>\tset the Kmon prompt color, <color> must be:\n"
      "\tnN: noir(black), rR: red, gG: green, bB: blue,\n"
      "\tyY: yellow, mM: magenta, cC: cyan, wW: white;\n"
      "\tthe capital letters are for bold text.\n"
      "Jd{+|-}\ton/off Kmon output to direct console\n"
      "Jh\tset Kmon screen height\n"
      "Jw\tset Kmon screen width\n"
      "JS\tdetect screen size using ESCape sequence ESC [ 6 n\n"
      "Ji\tshow screen information\n"
      "Jo\tlist attached consoles\n"
      "J{B,b}\tJB: block input, Jb: for specified time",
      &_letter },
  };
};

Static_object<Options_module> options_module;

}

void kmon_init_options()
{
  // Construction is enough to make the command known: the base constructor puts the module at the
  // head of the list that dbg_find_command walks.
  options_module.construct();
}
