#pragma once
// The rows of the isolation suite: each tries one way to reach what the
// root task holds no capability to, or to do what a right removed from a
// capability allowed, and appends what happened to its line.

#include "sys.h"

namespace Isolation {

struct Row
{
  char const *name;
  void (*run)(Line &);
};

struct Rows
{
  Row const *rows;
  unsigned count;
};

// Selectors that would name the host's objects.
Rows selector_rows();
// Map items, task map and unmap, grants and gate labels.
Rows item_rows();
// Exception replies that would reach the kernel's modes or memory.
Rows exception_rows();
// Pointer-like words naming the kernel's or the host's addresses.
Rows kernel_memory_rows();
// Capabilities with reduced rights.
Rows rights_rows();
// The registers of threads in guest-kernel mode.
Rows guest_rows();

}
