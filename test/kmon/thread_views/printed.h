#pragma once
// What a printer writes to stdout.

#include <gtest/gtest.h>

#include <string>

template<typename F>
std::string printed(F f)
{
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}
