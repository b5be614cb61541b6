/*
 * Checks a scheduler-proxy create's arguments in a fixed order and copies them into a Sched_args
 * that is reset beforehand, so a failure may leave it partly filled.
 */
#include "sched_args.h"
#include "error_codes.h"

#include <cstdint>

namespace Kiv {

namespace {

enum : long { Err_unsupported = -19 };

// The word 0xffffffff becomes -1, so a negative limit or offset passes the upper-bound checks.
long signed_word(q7_umword_t w) { return long(std::int32_t(w)); }

}

long decode_sched_args(Typed_args const &a, unsigned prio_limit, Sched_args *out)
{
  *out = Sched_args{};
  if (!prio_limit)
    return Err_unsupported;
  if (!a.is_number(0) || !a.is_number(1))
    return Err_invalid;
  out->limit = signed_word(a.arg[0].number);
  out->offset = signed_word(a.arg[1].number);
  if (out->limit > long(prio_limit) || out->offset > long(prio_limit))
    return Err_range;
  if (out->limit <= out->offset)
    return Err_invalid;
  // Mask words past the ones kept could not be checked to be numbers.
  if (a.count > Typed_args::Max)
    return Err_invalid;
  // Masks start at argument 2, so mask_count stays below Max.
  for (unsigned i = 2; i < a.count; ++i)
    {
      if (!a.is_number(i))
        return Err_invalid;
      out->masks[out->mask_count++] = a.arg[i].number;
    }
  return 0;
}

}
