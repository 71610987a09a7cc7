// Sums of media times. A caller may hand in any 64-bit time (0x7FFFFFFFFFFFFFFF commonly stands for "the
// end"), so a sum beyond the type's range stays at that end instead of wrapping to the other sign.
#pragma once

#include <limits>

#include "platform/windows_api.h"

inline REFERENCE_TIME AddReferenceTimes(REFERENCE_TIME a, REFERENCE_TIME b) {
  constexpr REFERENCE_TIME kMax = std::numeric_limits<REFERENCE_TIME>::max();
  constexpr REFERENCE_TIME kMin = std::numeric_limits<REFERENCE_TIME>::min();
  REFERENCE_TIME sum;
  if (__builtin_add_overflow(a, b, &sum)) [[unlikely]] return b > 0 ? kMax : kMin;
  return sum;
}
