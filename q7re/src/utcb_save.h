#pragma once
// Keeps the message registers of a thread that prints from inside a
// request, and puts them back on every way out of the scope.

#include <cstring>

#include "q7/utcb.h"

namespace Vorq {

class Utcb_mr_save
{
public:
  explicit Utcb_mr_save(q7_utcb *u) : _u(u) { memcpy(_mr, u->mr, sizeof(_mr)); }
  ~Utcb_mr_save() { memcpy(_u->mr, _mr, sizeof(_mr)); }

  Utcb_mr_save(Utcb_mr_save const &) = delete;
  Utcb_mr_save &operator=(Utcb_mr_save const &) = delete;

private:
  q7_utcb *_u;
  q7_umword_t _mr[Q7_UTCB_MR_BYTES / sizeof(q7_umword_t)];
};

}
