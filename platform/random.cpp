/*
 * Draws uniform integers from one process-wide Mersenne Twister, seeded from the clock on the
 * first call, with a mutex around each draw.
 */
#include "platform/random.h"

#include <chrono>
#include <mutex>
#include <random>

namespace platform {

std::int32_t RandomInt(std::int32_t range) {
    if (range <= 0) return 0;
    static std::mutex mutex;
    static std::mt19937 generator(static_cast<std::mt19937::result_type>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count()));
    std::lock_guard<std::mutex> lock(mutex);
    return std::uniform_int_distribution<std::int32_t>(0, range - 1)(generator);
}

}  // namespace platform
