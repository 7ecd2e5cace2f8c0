/*
 * Draws 20000 values from RandomInt(256), checks each lies in [0, 256), and checks that every
 * value appears at least once. A bound of 1, 0 or below yields 0.
 */
#include "platform/random.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(Random, CoversTheWholeRangeAndNothingElse) {
    std::array<int, 256> counts{};
    for (int i = 0; i < 20000; ++i) {
        const auto v = platform::RandomInt(256);
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 256);
        ++counts[static_cast<std::size_t>(v)];
    }
    for (std::size_t v = 0; v < counts.size(); ++v)
        EXPECT_GT(counts[v], 0) << v;
    EXPECT_EQ(platform::RandomInt(1), 0);
    EXPECT_EQ(platform::RandomInt(0), 0);
    EXPECT_EQ(platform::RandomInt(-5), 0);
}

}  // namespace
