#pragma once
// The per-CPU copies a test binary reaches, as the boot leaves them: CPU 0's
// is the section itself, those of CPUs 1 to 15 and of "no CPU" come from a
// booted test heap, each built by the per-CPU constructors registered before.

#include <gtest/gtest.h>

namespace Per_cpu_test {

// A test environment that creates every copy before the first test runs,
// after register_ctors (if any) has registered the per-CPU constructors.
class All_copies final : public testing::Environment
{
public:
  explicit All_copies(void (*register_ctors)() = nullptr) : _register_ctors(register_ctors) {}
  void SetUp() override;

private:
  void (*_register_ctors)();
};

}
