#pragma once
// What the root task writes onto a new program's stack: its argument
// strings, the aux record, the table of named capabilities, the program
// environment, the aux vector, the pointer arrays and argc. Everything
// goes through the root task's view of the stack's top page, so the
// whole record must fit that page; a push that would leave it is refused.

#include <stddef.h>
#include <stdint.h>

#include "q7/re/ldr/prog_start_info.h"
#include "text.h"

namespace Kiv {

class Stack_writer
{
public:
  enum : uint32_t { Page = 4096 };

  // local_top: the root task's address of the stack's end, stack_top the
  // program's.
  Stack_writer(uint8_t *local_top, uint32_t stack_top)
  : _local_top(local_top), _top(stack_top), _sp(stack_top)
  {}

  // Lowers the stack pointer by len and copies the bytes there (leaves the
  // space as it is for null bytes); answers the new stack pointer as the
  // program sees it. Throws Q7::Bounds_error past the top page.
  uint32_t push(void const *bytes, size_t len);
  uint32_t push_word(uint32_t w) { return push(&w, 4); }
  void align(uint32_t a) { _sp &= ~(a - 1); }
  uint32_t sp() const { return _sp; }
  // The root task's address of the program's address a on the top page.
  uint8_t *local(uint32_t a) const { return _local_top - (_top - a); }

private:
  uint8_t *_local_top;
  uint32_t _top;
  uint32_t _sp;
};

// Where the strings went: the binary name (argv[0]) highest, the last
// argument lowest.
struct Pushed_strings
{
  uint32_t name;
  uint32_t low;
  unsigned count;            // argc: the name and every argument
};

// The binary name, then the arguments until the first empty one.
Pushed_strings push_arguments(Stack_writer &s, Text name, Text args);

// A gate the program binds itself, named in its table after the root name
// space's entries; it alone comes with the right to bind it.
struct Served_gate
{
  Text name;
  uint32_t gate = 0;         // the root task's capability; 0: none
};

struct Start_record_input
{
  Pushed_strings strings;
  Ldr::Prog_start_info const *info;
  Text const *names;         // the root name space's entries, ascending
  unsigned name_count;
};

enum : uint32_t
{
  Cap_task = 0x1000,
  Cap_factory = 0x2000,
  Cap_thread = 0x3000,
  Cap_log = 0x5000,
  Cap_scheduler = 0x7000,
  Cap_kdebug = 0xa000,
  Cap_rm = 0x10000,
  Cap_mem_alloc = 0x11000,
  Cap_parent = 0x13000,
  Cap_kip_ds = 0x14000,
  Cap_dbg_events = 0x15000,
  Cap_first_named = 0x16000,
  Cap_invalid = 0xfffff800,
};

// The selector the new task has the named capability under: the kernel
// debugger's own slot for "kmon", else the next from 0x16000.
uint32_t named_cap_selector(Text const *names, unsigned count, unsigned i);

// Writes the record below the strings (the stack pointer a multiple of 8);
// answers the stack pointer the first thread starts with (argc's address).
uint32_t write_start_record(Stack_writer &s, Start_record_input const &in);

}
