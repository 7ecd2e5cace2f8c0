#pragma once

// The x87 80-bit extended form as the peers store it, little-endian: a 64-bit significand
// with an explicit integer bit, then a 15-bit exponent (bias 16383) and the sign. Converted by
// hand so that every platform reads and writes the same ten bytes.

#include <array>
#include <cstdint>

namespace nx {

using ExtendedBytes = std::array<std::uint8_t, 10>;

// Exact: every double has an extended form.
ExtendedBytes DoubleToExtended(double value);

// Rounds to nearest, ties to even; too large gives infinity, too small zero or a subnormal.
// NaNs stay NaNs and keep the top of their payload.
double ExtendedToDouble(const ExtendedBytes& bytes);

}  // namespace nx
