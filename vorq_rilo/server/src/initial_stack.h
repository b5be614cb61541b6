#pragma once
// The stack a program finds at its entry: argument count, arguments,
// environment and the aux vector, laid out below the top of its stack.

#include <cstdint>

namespace Rilo {

struct Initial_stack_args
{
  std::uint32_t env_record;
  std::uint32_t kip;
  std::uint32_t aux_record; // 0: the loader has none
  bool has_phdrs;
  std::uint32_t phdr;
  std::uint32_t phnum;
  bool has_interpreter;
  std::uint32_t entry;        // the program's, for the interpreter
  std::uint32_t interp_base;
  std::uint32_t const *envp;  // the loader's environment strings
  unsigned envc;
  std::uint32_t const *argv;
  unsigned argc;
};

// The program's stack as the builder sees it: mem holds the bytes of
// [base, base + size).
struct Stack_window
{
  std::uint8_t *mem;
  std::uint32_t base;
  std::uint32_t size;
};

struct Stack_result
{
  long error; // 0, or -7 when the block does not fit the stack
  std::uint32_t sp;
};

// Writes the block below sp (aligned down to 8) and answers the program's
// stack pointer, 8-byte aligned; nothing is written when it fails.
Stack_result build_initial_stack(Stack_window const &stack, std::uint32_t sp,
                                 Initial_stack_args const &args);

}
