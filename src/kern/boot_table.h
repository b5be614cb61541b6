#pragma once
// The boot's tables of constructors: one named entry per step in the order
// the kernel depends on. An entry without a function is a step that work
// still to come builds; its name keeps the order visible.

struct Boot_step
{
  char const *what;
  void (*fn)();
};

// Runs every step that has a function, in table order.
template<unsigned N>
inline void run_boot_steps(Boot_step const (&table)[N])
{
  for (Boot_step const &s : table)
    if (s.fn)
      s.fn();
}
