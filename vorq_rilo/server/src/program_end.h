#pragma once
// How a signal's default action ends the program: quietly with 128 + n,
// or after the fatal report, by the backtrace service when one takes the
// request, else by the loader.

#include <cstdint>

#include "fault_report.h"

namespace Rilo {

class Program_end_ops
{
public:
  virtual Report_printer &report() = 0;
  virtual Stack_reader &stack() = 0;
  // The backtrace service of the environment: false when it has none.
  virtual bool backtrace_service(std::uint32_t *cap) = 0;
  virtual long request_backtrace(std::uint32_t const *state) = 0;
  // Ends the program with code (on the board it does not come back).
  virtual void exit(int code) = 0;

protected:
  ~Program_end_ops() = default;
};

enum : int { Signal_exit_base = 128 };

// For a signal in the exit or the fatal set. A fatal signal without an
// exception state has nothing a backtrace could start from: no request.
void end_program(Program_end_ops &ops, Fatal_signal const &sig, std::uint32_t const *state);

}
