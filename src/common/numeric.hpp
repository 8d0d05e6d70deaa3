#pragma once
// Checked conversions from floating point to the program's unsigned millisecond times.
//
// Converting a NaN or an out-of-range double straight to an integer is undefined
// behaviour, so every double that becomes a position goes through these.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace velko {

// Rounded to the nearest integer, halves away from zero; NaN and anything below
// zero give 0, anything at or above 2^64 gives the largest value.
inline std::uint64_t checked_ms(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r <= 0.0) return 0;
  // 2^64 is exactly representable; every double below it fits.
  if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

inline std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

inline std::uint64_t sub_saturating(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// A frame rate is usable only when finite and above zero.
inline bool usable_frame_rate(const std::optional<double>& rate) {
  return rate && std::isfinite(*rate) && *rate > 0.0;
}

}  // namespace velko
