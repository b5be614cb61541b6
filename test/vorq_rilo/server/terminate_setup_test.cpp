// The loader's terminate handler: what a failed start leaves on the
// standard error stream, and that the loader aborts.

#include <gtest/gtest.h>

#include <csignal>

#include "q7/runtime_error.h"
#include "terminate_setup.h"
#include "terminating_child.h"

// Throws each exception in a child process with the loader's terminate handler installed, because
// the handler ends the process, then compares how the child died and what it wrote to standard
// error.
TEST(Loader_terminate, failed_start_is_reported_with_its_text)
{
  struct Case
  {
    void (*what)();
    char const *report;
  } const cases[] = {
    {[] { throw Q7::Element_not_found("rom/missing"); },
     "terminate called from 0x@ after throwing an instance of 'N2Q717Element_not_foundE'\n"
     "  what: No such object found: rom/missing\n"},
    {[] { throw Q7::Runtime_error(-3, "odd"); },
     "terminate called from 0x@ after throwing an instance of 'N2Q713Runtime_errorE'\n"
     "  what: (NULL): odd\n"},
  };
  for (auto const &c : cases) {
    auto const o = Exrt_test::run_terminating_child(Rilo::install_terminate_handler, c.what);
    // WTERMSIG means something only for a child killed by a signal, so this check must stop the
    // test.
    ASSERT_TRUE(WIFSIGNALED(o.status)) << "status " << o.status;
    EXPECT_EQ(SIGABRT, WTERMSIG(o.status));
    // The caller's address is not fixed, so the expected text has 0x@ in its place.
    EXPECT_EQ(c.report, Exrt_test::without_address(o.err));
  }
}
