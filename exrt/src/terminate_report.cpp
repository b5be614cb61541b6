// The report of a terminating process. Every path ends in abort, and the
// report itself must not throw or depend on the exception being one of ours.

#include "terminate_report.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>

#include "q7/runtime_error.h"

namespace Exrt {

namespace {

// Set by the first entry. A second one (the report's own code called
// terminate, or another thread did meanwhile) must not print over it.
bool terminating;

void put(char const *text)
{
  std::fputs(text, stderr);
}

// Lower-case hexadecimal without leading zeros, nothing at all for 0.
void put_address(void const *address)
{
  char digits[2 * sizeof(unsigned long) + 1];
  char *p = digits + sizeof digits;
  *--p = '\0';
  for (auto v = reinterpret_cast<unsigned long>(address); v != 0; v >>= 4)
    *--p = "0123456789abcdef"[v & 0xf];
  put(p);
}

// The error texts have gaps; a gap must not take the report down with it.
char const *text_or_null(char const *text)
{
  return text ? text : "(NULL)";
}

void put_exception_type(std::type_info const &type, Demangler demangle)
{
  char const *name = type.name();
  if (*name == '*')
    ++name;
  char *readable = demangle(name);
  put(" after throwing an instance of '");
  put(readable ? readable : name);
  put("'\n");
  std::free(readable);
}

// The exception's own description, for the kinds of exception that have one.
void put_description()
{
  try {
    throw;
  } catch (Q7::Runtime_error const &e) {
    put("  what: ");
    put(text_or_null(e.str()));
    put(": ");
    put(e.extra_str());
    put("\n");
  } catch (Q7::Base_exception const &e) {
    put("  what: ");
    put(text_or_null(e.str()));
    put("\n");
  } catch (std::exception const &e) {
    put("  what():  ");
    put(text_or_null(e.what()));
    put("\n");
  } catch (...) {
  }
}

}

char *no_demangler(char const *)
{
  return nullptr;
}

void report_termination(void const *caller, Demangler demangle)
{
  if (__atomic_exchange_n(&terminating, true, __ATOMIC_SEQ_CST)) {
    put("terminate called recursively\n");
    std::abort();
  }
  put("terminate called from 0x");
  put_address(caller);
  std::type_info const *type = abi::__cxa_current_exception_type();
  if (!type) {
    put(" without an active exception\n");
    std::abort();
  }
  put_exception_type(*type, demangle);
  put_description();
  std::abort();
}

}
