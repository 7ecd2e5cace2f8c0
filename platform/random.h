#pragma once

// The process-wide random generator: seeded once from the clock on first use, shared by every
// caller. It serves values that must differ between calls (scrambler seeds, made-up
// boundaries), never secrets.

#include <cstdint>

namespace platform {

// A uniformly chosen value from 0 to range - 1; 0 when range is 0 or less.
std::int32_t RandomInt(std::int32_t range);

}  // namespace platform
