// The debugger tests capture standard output, where GoogleTest reports a
// failing check: this listener reports it on standard error as well.

#include <gtest/gtest.h>

#include <cstdio>

namespace {

class Failure_to_stderr final : public testing::EmptyTestEventListener
{
  void OnTestPartResult(testing::TestPartResult const &r) override
  {
    if (r.failed())
      std::fprintf(stderr, "%s:%d: Failure\n%s\n", r.file_name() ? r.file_name() : "?",
                   r.line_number(), r.summary());
  }
};

bool const installed = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new Failure_to_stderr);
  return true;
}();

}
