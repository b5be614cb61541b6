#pragma once
// The aux back-end: the values the program's loader hands over in the aux
// vector, recorded before any static object is built. The KIP's address goes
// to the runtime's q7_kip_address.

#include <stdint.h>

namespace Vorq {

struct Aux_entry
{
  uint32_t type;
  uint32_t value;
};

struct Aux_values
{
  // Types below this are kept in the table, at the index of their type.
  static constexpr unsigned Table_size = 40;
  // Aux types of the system's own.
  static constexpr uint32_t At_env = 241;
  static constexpr uint32_t At_kip = 242;
  static constexpr unsigned long Default_page_size = 4096;

  Aux_entry const *vector = nullptr;
  Aux_entry table[Table_size] = {};
  uintptr_t program_headers = 0;
  unsigned program_header_count = 0;
  unsigned long page_size = Default_page_size;
  uintptr_t env = 0;
};

// The program's aux values.
extern Aux_values aux;

} // namespace Vorq

// Records the aux vector; called once by the start code.
extern "C" void vorq_aux_init(Vorq::Aux_entry const *vector);
