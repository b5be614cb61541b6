#pragma once
// The loader's mapping step: a dataspace maps the block into the task the
// loader shares with the program, or the root task's region map answers
// the faults of the regions copied from it.

#include "fault_service.h"

namespace Rilo {

class Loader_mapper final : public Fault_mapper
{
public:
  long map(Fault_region const &region, std::uint32_t fault_word, bool write) override;
};

}
