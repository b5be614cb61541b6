#pragma once
// Exceptions that carry an error code through a program's own call chains;
// the server loop turns a caught one into the reply's label.

#include "q7/error_text.h"

namespace Q7 {

class Out_stream;

// A hook for recording where an exception was raised; empty for now.
class Exception_tracer
{};

class Base_exception : public Exception_tracer
{
public:
  virtual char const *str() const noexcept = 0;
  virtual ~Base_exception() noexcept = default;
};

class Runtime_error : public Base_exception
{
public:
  enum { Extra_max = 79 };

  // Keeps the code and up to 79 characters of extra (none for null).
  Runtime_error(long code, char const *extra = nullptr) noexcept;

  char const *str() const noexcept override { return q7_error_text(_code); }
  long err_no() const noexcept { return _code; }
  char const *extra_str() const noexcept { return _extra; }

private:
  long _code;
  char _extra[Extra_max + 1];
};

struct Out_of_memory : Runtime_error
{
  explicit Out_of_memory(char const *extra = nullptr) noexcept : Runtime_error(-12, extra) {}
};

struct Element_already_exists : Runtime_error
{
  explicit Element_already_exists(char const *extra = nullptr) noexcept
  : Runtime_error(-17, extra)
  {}
};

struct Element_not_found : Runtime_error
{
  explicit Element_not_found(char const *extra = nullptr) noexcept : Runtime_error(-2, extra) {}
};

struct Bounds_error : Runtime_error
{
  explicit Bounds_error(char const *extra = nullptr) noexcept : Runtime_error(-34, extra) {}
};

// Throws the class that stands for code, carrying code and extra.
[[noreturn]] void throw_error_code(long code, char const *extra = nullptr);
[[noreturn]] void throw_out_of_memory();

// "Exception: <text>: <extra>: backtrace ...\n" on s; nothing for a null s.
void print_exception(Out_stream *s, Runtime_error const &e);

}
