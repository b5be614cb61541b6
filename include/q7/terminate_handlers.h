#pragma once
// The system's terminate handlers, exported by exrt.so: a program installs
// one with std::set_terminate. Each writes where terminate was called from
// and what was thrown to the standard error stream, then aborts.

namespace std::Q7 {

[[noreturn]] void terminate_handler_exc_backtrace();
[[noreturn]] void terminate_handler_no_exc_backtrace();

}
