// The console buffer and its command "B".

#include "kmon/kmon_console_buffer.h"

#include "kern/console.h"
#include "kern/kernel_console.h"
#include "kern/kmem_alloc.h"
#include "kern/koptions.h"
#include "kmon/kmon_console_ring.h"
#include "kmon/kmon_input.h"
#include "kmon/kmon_module.h"
#include "kmon/kmon_state.h"
#include "types/static_object.h"

#include <stdio.h>

namespace {

enum : unsigned { Default_size = 8192, Page = 4096, Search_width = 30 };

class Console_buffer final : public Console
{
public:
  // Size 0 or a failed allocation leaves the ring without memory: writes are then dropped, and
  // showing it prints the note about the option.
  explicit Console_buffer(unsigned size) : Console(Enabled)
  {
    char *buf = size ? static_cast<char *>(Kmem_alloc::allocator()->alloc(size)) : nullptr;
    ring.attach(buf, buf ? size : 0);
  }

  int write(char const *text, size_t len) override
  {
    if (recording)
      ring.write(text, len);
    // Reports the full length even while recording is paused, so the caller has nothing left to
    // retry.
    return int(len);
  }
  int getchar(bool) override { return -1; }
  Mword get_attributes() const override { return Out | Buffer; }

  Kmon_console_ring ring;
  bool recording = true;
};

Static_object<Console_buffer> console_buffer;

// Recording pauses while the debugger is active. Otherwise its own output would push out the
// kernel's messages, and showing the ring would write into the ring being read.
void stop_recording() { console_buffer->recording = false; }
void start_recording() { console_buffer->recording = true; }

Kmon_hook enter_hook = { stop_recording, nullptr };
Kmon_hook leave_hook = { start_recording, nullptr };

// Rounds up to whole pages: 5000 becomes 8192, and 4096 stays. The sum is done in 64 bits so that
// a size near 4 GiB cannot wrap; a result too large for the check gives 0, meaning no buffer.
unsigned buffer_size()
{
  Koptions::Options const *o = Koptions::o();
  Unsigned64 size = (o->flags & Koptions::F_out_buf) ? o->out_buf : Unsigned32(Default_size);
  size = (size + Page - 1) & ~Unsigned64(Page - 1);
  return size > ~Unsigned32(0) - Page ? 0 : unsigned(size);
}

class Buffer_module final : public Kmon_module
{
public:
  Buffer_module() : Kmon_module("GENERAL") {}

  // Runs in two stages. The first call sees the key in _key and may ask for a second input by
  // setting args and fmt; the next call recognises that input by the address of the format array,
  // not its text. For "B25" the 2 is handed back through next_key, so "%4d" reads 25.
  Action_code action(int, void **args, char const **fmt, int *next_key) override
  {
    if (*fmt == Lines_fmt)
      {
        putchar('\n');
        console_buffer->ring.show(_lines);
        return Stay;
      }
    if (*fmt == Search_fmt)
      {
        putchar('\n');
        console_buffer->ring.search(_text);
        return Stay;
      }
    if (_key == '/')
      {
        dbg_echo('/');
        *args = _text;
        *fmt = Search_fmt;
        return Reparse;
      }
    if (_key == Key_cr || _key == Key_lf || _key == ' ')
      {
        putchar('\n');
        console_buffer->ring.show(0);
        return Stay;
      }
    // The key is the count's first character.
    *next_key = _key;
    *args = &_lines;
    *fmt = Lines_fmt;
    return Reparse_keep_key;
  }

  int num_cmds() const override { return 1; }
  Cmd const *cmds() const override { return _cmds; }

private:
  static constexpr char const Lines_fmt[] = "%4d";
  static constexpr char const Search_fmt[] = "%30s";

  unsigned char _key = 0;
  int _lines = 0;
  // Search_fmt's width and Search_width state the same 30 and must change together.
  char _text[Search_width];
  Cmd const _cmds[1] = {
    { 0, "B", "consolebuffer", "%C", "B[<lines>|/<str>]\tshow (last n lines of) console buffer/search",
      &_key },
  };
};

Static_object<Buffer_module> buffer_module;

}

void kmon_init_console_buffer()
{
  // Constructed first, because the hooks and the console list reach the buffer as soon as they are
  // registered.
  Console_buffer *cb = console_buffer.construct(buffer_size());
  dbg_add_hook(&kmon_state.enter_hooks, &enter_hook);
  dbg_add_hook(&kmon_state.leave_hooks, &leave_hook);
  kernel_console()->register_console(cb, Mux_console::Max_consoles - 1);
  buffer_module.construct();
}
