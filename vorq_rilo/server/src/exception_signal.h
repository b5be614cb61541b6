#pragma once
// Which signal a thread's exception becomes, decided on the exception
// class in the top six bits of the kernel's error word.

#include <cstdint>

namespace Rilo {

struct Exception_signal
{
  enum Kind
  {
    Signal,    // a fault: signo, code and addr are set
    Interrupt, // the loader stopped the thread to deliver pending signals
    Unhandled, // no signal fits: reported, the thread stays stopped
  } kind;
  int signo;
  int code;
  std::uint32_t addr;
};

Exception_signal exception_signal(std::uint32_t err, std::uint32_t pc, std::uint32_t pfa);

}
