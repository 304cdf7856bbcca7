// ROUND's rounding and the power of ten it scales by.
//
// Rounding is half away from zero on the scaled double, so it inherits the
// double's representation: 1.005 is held slightly below itself and rounds
// to 1.0 at two decimals.
#include <cmath>

#include "convert/numbers.h"

namespace xbr {

namespace {

double round_half_away(double y, bool negative) { return negative ? std::ceil(y - 0.5) : std::floor(y + 0.5); }

}  // namespace

double PowerOfTen(double base, i32 exponent) {
  u32 e = exponent < 0 ? 0u - static_cast<u32>(exponent) : static_cast<u32>(exponent);
  double result = 1;
  while (e) {
    if (e & 1) result *= base;
    base *= base;
    e >>= 1;
  }
  return exponent < 0 ? 1 / result : result;
}

double RoundNumber(double x, i16 d) {
  if (x == 0 || std::isnan(x)) return x;
  const bool negative = x < 0;
  if (d == 0) return round_half_away(x, negative);
  const double p = PowerOfTen(10, d < 0 ? -d : d);
  if (d > 0) {
    const double y = x * p;
    // Past the double's range the scaled value is lost; a double that large
    // (|x| * 10^d beyond ~1.8e308) has no digits that far behind the point.
    if (!std::isfinite(y)) return x;
    return round_half_away(y, negative) / p;
  }
  // A power beyond the double's range leaves nothing of any finite x.
  if (!std::isfinite(p)) return std::isinf(x) ? x : 0.0;
  return round_half_away(x / p, negative) * p;
}

}  // namespace xbr
