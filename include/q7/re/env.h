#pragma once
// The program environment: the well-known capabilities a program starts
// with, and the table of its named initial capabilities.

#include "q7/types.h"

namespace Vorq {

struct Env
{
  struct Cap_entry
  {
    enum : q7_umword_t { End = 0xffffffff };  // flags of the table's last entry
    enum { Name_len = 16 };

    q7_umword_t cap;
    q7_umword_t flags;
    char name[Name_len];  // NUL-terminated when shorter than 16
  };

  q7_umword_t parent;
  q7_umword_t rm;
  q7_umword_t mem_alloc;
  q7_umword_t log;
  q7_umword_t main_thread;
  q7_umword_t factory;
  q7_umword_t scheduler;
  q7_umword_t unnamed;
  q7_umword_t dbg_events;
  q7_umword_t first_free_cap;   // a slot index, not a selector
  q7_umword_t utcb_area;
  q7_umword_t first_free_utcb;
  Cap_entry const *caps;
};

static_assert(sizeof(Env::Cap_entry) == 24);
static_assert(sizeof(Env) == 13 * 4);

}
