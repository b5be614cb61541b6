// The terminate handlers in a child process per case: what they write to the
// standard error stream, and that the child ends by abort.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "q7/runtime_error.h"
#include "q7/terminate_handlers.h"
#include "terminate_report.h"
#include "terminating_child.h"

namespace Exrt_test {

// Each case forks a child that installs a terminate handler and then throws or terminates, while
// the parent collects its standard error and exit status. The child must die by SIGABRT, and its
// report must match the expected text once the varying call address is replaced by a fixed mark.
// The exception types here steer the report: text, no text, an unknown class, and descriptions
// that terminate again while the report is being written.
struct Plain_error : Q7::Base_exception
{
  char const *str() const noexcept override { return "plain text"; }
};

// A null text must be reported as "(NULL)", not dereferenced.
struct Textless_error : Q7::Base_exception
{
  char const *str() const noexcept override { return nullptr; }
};

struct Unrelated
{
  int value;
};

// Its description calls terminate again, as a broken what() might.
struct Reentering_error : std::exception
{
  char const *what() const noexcept override
  {
    std::terminate();
  }
};

// Its description lets another thread terminate meanwhile.
struct Racing_error : std::exception
{
  char const *what() const noexcept override
  {
    // The terminate handler is shared by all threads, so the new thread enters the same one. The
    // join holds this thread inside what() until the process aborts; a guard kept per thread would
    // miss this case.
    std::thread([] { std::terminate(); }).join();
    return "not reached";
  }
};

}

namespace {

struct Local_error
{};

char *cxa_demangler(char const *encoded)
{
  int status;
  // With a null buffer the result comes from malloc; null means failure, whatever status says.
  return abi::__cxa_demangle(encoded, nullptr, nullptr, &status);
}

// Set in the parent before the fork, so the child inherits the value.
std::terminate_handler call_through;

// Not a tail call: the handler must return here, were it to return.
[[gnu::noipa]] void call_handler()
{
  call_through();
  // Reached only if the handler returns; the child then exits normally and expect_aborted() fails.
  _exit(98);
}

[[noreturn]] void demangling_handler()
{
  // Taken in this frame, so the report names the caller of the handler and not the handler itself.
  Exrt::report_termination(__builtin_return_address(0), cxa_demangler);
}

using Exrt_test::Outcome;
using Exrt_test::without_address;

template <typename F>
Outcome run_child(std::terminate_handler handler, F what)
{
  // The handler is installed in the child only; the test process keeps its own.
  return Exrt_test::run_terminating_child([handler] { std::set_terminate(handler); }, what);
}

struct Case
{
  char const *name;
  void (*what)();
  char const *err;
};

// Matches the output of without_address(), which has already put "@" in place of the digits.
constexpr char Thrown[] = "terminate called from 0x@ after throwing an instance of ";

// Each err continues Thrown. Type names stay in their encoded form, "i" for int. Texts from str()
// follow "what: ", those from std::exception follow "what():" and two spaces.
Case const cases[] = {
  {"runtime error with extra text", [] { throw Q7::Runtime_error(-12, "x"); },
   "'N2Q713Runtime_errorE'\n  what: Insufficient memory: x\n"},
  {"subclass of runtime error", [] { throw Q7::Element_not_found("key"); },
   "'N2Q717Element_not_foundE'\n  what: No such object found: key\n"},
  {"runtime error without extra text", [] { throw Q7::Runtime_error(-22); },
   "'N2Q713Runtime_errorE'\n  what: Invalid argument: \n"},
  {"runtime error whose code has no text", [] { throw Q7::Runtime_error(-3, "y"); },
   "'N2Q713Runtime_errorE'\n  what: (NULL): y\n"},
  {"base exception", [] { throw Exrt_test::Plain_error(); },
   "'N9Exrt_test11Plain_errorE'\n  what: plain text\n"},
  {"base exception without text", [] { throw Exrt_test::Textless_error(); },
   "'N9Exrt_test14Textless_errorE'\n  what: (NULL)\n"},
  {"standard exception", [] { throw std::runtime_error("boom"); },
   "'St13runtime_error'\n  what():  boom\n"},
  {"int", [] { throw 7; }, "'i'\n"},
  {"class the handlers do not know", [] { throw Exrt_test::Unrelated{1}; },
   "'N9Exrt_test9UnrelatedE'\n"},
  {"class local to its file", [] { throw Local_error(); }, "'N12_GLOBAL__N_111Local_errorE'\n"},
  {"terminate inside the report", [] { throw Exrt_test::Reentering_error(); },
   "'N9Exrt_test16Reentering_errorE'\n  what():  terminate called recursively\n"},
  {"terminate from another thread during the report", [] { throw Exrt_test::Racing_error(); },
   "'N9Exrt_test12Racing_errorE'\n  what():  terminate called recursively\n"},
};

void expect_aborted(Outcome const &o)
{
  // WTERMSIG means something only for a child ended by a signal, so this check comes first. A
  // failed ASSERT leaves this helper only, and the calling test goes on.
  ASSERT_TRUE(WIFSIGNALED(o.status)) << "status " << o.status;
  EXPECT_EQ(SIGABRT, WTERMSIG(o.status));
}

}

TEST(Terminate_handlers, report_every_kind_of_exception)
{
  for (auto handler : {std::Q7::terminate_handler_no_exc_backtrace,
                       std::Q7::terminate_handler_exc_backtrace})
    for (Case const &c : cases) {
      // The checks below are shared by all cases, so the trace tells which one failed.
      SCOPED_TRACE(c.name);
      Outcome const o = run_child(handler, c.what);
      expect_aborted(o);
      EXPECT_EQ(std::string(Thrown) + c.err, without_address(o.err));
    }
}

TEST(Terminate_handlers, terminate_without_an_exception)
{
  Outcome const o =
    run_child(std::Q7::terminate_handler_no_exc_backtrace, [] { std::terminate(); });
  expect_aborted(o);
  EXPECT_EQ("terminate called from 0x@ without an active exception\n", without_address(o.err));
}

// The address is where the handler was called from, so that the reader can
// tell which terminate it was: here a call of the test's own.
TEST(Terminate_handlers, address_is_where_the_handler_was_called)
{
  for (auto handler : {std::Q7::terminate_handler_no_exc_backtrace,
                       std::Q7::terminate_handler_exc_backtrace}) {
    call_through = handler;
    Outcome const o = run_child(handler, call_handler);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(o.err, m, std::regex("from 0x([0-9a-f]+) ")));
    auto const caller = std::stoul(m[1], nullptr, 16);
    // On ARM the low bit of a function pointer marks Thumb code and is not part of the address.
    // The parent's address holds for the child too, since fork keeps the layout.
    auto const start = reinterpret_cast<unsigned long>(&call_handler) & ~1ul;
    EXPECT_GT(caller, start);
    // The return address lies behind the call, hence above start; 64 bytes bounds the size of
    // call_handler(), which must stay small.
    EXPECT_LT(caller, start + 64);
  }
}

TEST(Terminate_handlers, names_are_readable_with_a_working_demangler)
{
  Outcome const o = run_child(demangling_handler, [] { throw Q7::Runtime_error(-12, "x"); });
  expect_aborted(o);
  // The same throw as the first table case, with the type name now decoded.
  EXPECT_EQ("terminate called from 0x@ after throwing an instance of 'Q7::Runtime_error'\n"
            "  what: Insufficient memory: x\n",
            without_address(o.err));
}
