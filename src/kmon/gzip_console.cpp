// The compressing console over the gzip writer.

#include "kmon/gzip_console.h"

#include "kern/console.h"
#include "kern/kernel_console.h"
#include "kern/kmem_alloc.h"
#include "kern/panic.h"
#include "kmon/gzip_writer.h"
#include "types/static_object.h"

namespace {

Console *sink;

void write_to_sink(char const *text, size_t len)
{
  sink->write(text, len);
}

class Gzip_console final : public Console
{
public:
  void set_state(Mword state) override
  {
    bool const was_on = output_enabled();
    _state = state;
    if (!was_on && output_enabled())
      open();
    else if (was_on && !output_enabled() && _open)
      {
        gzip_close();
        _open = false;
      }
  }

  int write(char const *text, size_t len) override
  {
    // An archive that failed ends at once; the rest goes on in plain text.
    if (gzip_write(text, len) < 0 && sink)
      sink->write(text, len);
    return int(len);
  }

  int getchar(bool) override { return -1; }
  Mword get_attributes() const override { return Out | Gzip; }

private:
  // The serial console and the heap are looked for when an archive is
  // first wanted: the boot does not pay for a report nobody asks for.
  void open()
  {
    if (!_heap)
      {
        _heap = Kmem_alloc::allocator()->alloc(Gzip_heap_size);
        if (!_heap)
          panic("No memory for gzip heap");
        gzip_init(_heap, Gzip_heap_size, nullptr);
      }
    if (!sink)
      {
        sink = kernel_console()->find_console(Uart);
        if (sink)
          gzip_set_output(write_to_sink);
      }
    _open = gzip_open("kmon.gz") == 0;
  }

  void *_heap = nullptr;
  bool _open = false;
};

Static_object<Gzip_console> gzip_console;

}

void kmon_init_gzip_console()
{
  kernel_console()->register_console(gzip_console.construct(), Mux_console::Max_consoles - 1);
}

bool dbg_with_gzip_output(void (*fn)(void *arg), void *arg)
{
  Kernel_console *const con = kernel_console();
  if (!con->find_console(Console::Gzip))
    return false;
  Mword states[Mux_console::Max_consoles];
  con->save_states(states);
  con->start_exclusive(Console::Gzip);
  fn(arg);
  con->restore_states(states);
  return true;
}
