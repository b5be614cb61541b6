#pragma once
// The error codes kiv's servers answer with, as their clients read them.

namespace Kiv {

enum : long
{
  Err_no_right = -1,
  Err_noent = -2,
  Err_nomem = -12,
  Err_access = -13,
  Err_exists = -17,
  Err_invalid = -22,
  Err_range = -34,
  Err_unknown_op = -38,
  Err_unknown_proto = -39,
};

}
