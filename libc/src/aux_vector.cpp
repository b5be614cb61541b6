// The aux back-end runs from the start code, before the C library sets up
// its thread pointer: it touches nothing but its own record.

#include "aux_vector.h"
#include <q7/kip_clock.h>
#include <q7/re/ldr/aux_types.h>
#include <q7/re/program_env.h>

using namespace Ldr;

// Built at compile time: the start code fills it before any constructor runs.
constinit Vorq::Aux_values Vorq::aux;

extern "C" void vorq_aux_init(Vorq::Aux_entry const *vector)
{
  using Vorq::aux;
  aux.vector = vector;
  for (auto &entry : aux.table)
    entry = {};

  for (auto const *e = vector; e->type != At_null; ++e) {
    if (e->type < Vorq::Aux_values::Table_size)
      aux.table[e->type] = *e;
    else if (e->type == Vorq::Aux_values::At_env)
      aux.env = e->value;
    else if (e->type == Vorq::Aux_values::At_kip)
      q7_kip_address = e->value;
  }

  aux.program_headers = aux.table[At_phdr].value;
  aux.program_header_count = aux.table[At_phnum].value;
  aux.page_size = aux.table[At_pagesz].value ? aux.table[At_pagesz].value
                                             : Vorq::Aux_values::Default_page_size;
}

extern "C" Vorq::Env const *vorq_program_env(void)
{
  return reinterpret_cast<Vorq::Env const *>(Vorq::aux.env);
}
