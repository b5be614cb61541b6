#pragma once
// A fixture for the debugger's command layer: no modules or categories but
// the test's own, the settings and modes as at boot, scripted keys, and
// the printed output.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fake_keys.h"
#include "kmon/kmon_input.h"
#include "kmon/kmon_module.h"
#include "kmon/kmon_settings.h"

class Kmon_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Kmon_category::forget_all();
    general.emplace("GENERAL", "general debugger commands", 0);
    Fake_keys::clear();
    kmon_settings = Kmon_settings();
    dbg_short_mode = true;
    dbg_next_key = Key_none;
    dbg_pushed_command_key = 0;
    testing::internal::CaptureStdout();
    _capturing = true;
  }

  void TearDown() override
  {
    Kmon_category::forget_all();
    if (_capturing)
      testing::internal::GetCapturedStdout();
  }

  // What was printed since the last call.
  std::string output()
  {
    std::string s = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    return s;
  }

  std::optional<Kmon_category> general;

private:
  bool _capturing = false;
};

// A module whose commands the test lists; its action records the call.
class Fake_module : public Kmon_module
{
public:
  Fake_module(char const *category, Cmd const *cmds, int n)
  : Kmon_module(category), _cmds(cmds), _n(n)
  {}

  Action_code action(int id, void **args, char const **fmt, int *next_key) override
  {
    ++calls;
    last_id = id;
    if (on_action)
      return on_action(id, args, fmt, next_key);
    return result;
  }
  int num_cmds() const override { return _n; }
  Cmd const *cmds() const override { return _cmds; }

  Action_code result = Stay;
  Action_code (*on_action)(int, void **, char const **, int *) = nullptr;
  int calls = 0;
  int last_id = -1;

private:
  Cmd const *_cmds;
  int _n;
};
