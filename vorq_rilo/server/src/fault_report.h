#pragma once
// The report a fatal signal leaves on the error stream: what killed the
// thread, where it stood and the top of its stack. Pure formatting over the
// recorded exception state; reading the stack and printing are the caller's.

#include <cstdint>

namespace Rilo {

enum class Default_action { Ignore, Exit, Fatal };

// What a signal without a handler does (numbers outside 1-31 are ignored).
Default_action default_action(int signo);

// The exception state of a thread as the kernel reports it: 22 words.
enum Exc_word : unsigned
{
  Exc_pfa = 0,
  Exc_err = 1,
  Exc_r0 = 2,
  Exc_sp = 15,
  Exc_lr = 16,
  Exc_pc = 18,
  Exc_cpsr = 19,
  Exc_tpidruro = 20,
  Exc_tpidrurw = 21,
  Exc_words = 22,
};

// Takes one message of the report; the error printer puts the component
// and the level before each.
class Report_printer
{
public:
  virtual void print(char const *message) = 0;

protected:
  ~Report_printer() = default;
};

// The dying thread's memory as the stack dump sees it.
class Stack_reader
{
public:
  // The inclusive end of the region holding addr; false when in none.
  virtual bool region_end(std::uint32_t addr, std::uint32_t *end) = 0;
  // Makes a page readable; false when it cannot be resolved.
  virtual bool resolve(std::uint32_t page) = 0;
  virtual std::uint32_t word(std::uint32_t addr) = 0;

protected:
  ~Stack_reader() = default;
};

struct Fatal_signal
{
  int signo;
  int code;
  std::uint32_t addr;   // shown for the fault signals
  char const *binary;   // null: the loader has no aux record
};

// The report up to the backtrace step; state null when the signal has no
// exception state (then neither registers nor stack are shown).
void report_fatal(Report_printer &out, Stack_reader &stack, Fatal_signal const &sig,
                  std::uint32_t const *state);

void report_registers(Report_printer &out, std::uint32_t const *state);
void report_stack(Report_printer &out, Stack_reader &stack, std::uint32_t sp);

// How the backtrace step ends when no service takes the request.
void report_no_backtrace(Report_printer &out);
void report_backtrace_refused(Report_printer &out, std::uint32_t service, long error);

}
