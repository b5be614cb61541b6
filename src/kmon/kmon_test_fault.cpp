// The hidden command "fault" of the test builds: a load from an address
// the kernel has not mapped.

#include "kmon/kmon_test_fault.h"

#include "kmon/kmon_module.h"
#include "types/static_object.h"

namespace {

class Fault_module final : public Kmon_module
{
public:
  Fault_module() : Kmon_module("MISC") {}

  Action_code action(int, void **, char const **, int *) override
  {
    enum : Address { Unmapped = 0x50000008 };
    (void)*reinterpret_cast<Mword const volatile *>(Unmapped);
    return Stay;
  }
  int num_cmds() const override { return 1; }
  Cmd const *cmds() const override { return _cmds; }

private:
  Cmd const _cmds[1] = { { 0, nullptr, "fault", "", nullptr, nullptr } };
};

Static_object<Fault_module> fault_module;

}

void kmon_init_test_fault()
{
  fault_module.construct();
}
