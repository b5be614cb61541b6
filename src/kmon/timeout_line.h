#pragma once
// One timeout's line in the timeout list: its kind, the time left, its
// owner and the owner's name.

#include "types/types.h"

struct Strbuf;

struct Kmon_timeout_info
{
  bool timeslice;           // some CPU's timeslice timeout
  void const *owner;        // its CPU's current context (null: none)
  Address address;          // of the timeout
  Signed64 left_us;         // expiry minus the kernel clock
  char const *name;         // the owner's, or null
};

// The list's header line (in the view's colour).
void timeout_header(Strbuf *b);
void timeout_line(Strbuf *b, Kmon_timeout_info const &t);
