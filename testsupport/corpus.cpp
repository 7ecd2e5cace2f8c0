/*
 * Builds deterministic byte inputs from seeded Mersenne Twister engines, so the same size and seed
 * give the same bytes on each run. SqlText and BinaryRecords append whole statements or records
 * until the size is reached, then truncate, so the final unit is usually cut short. StandardCorpus
 * bundles four inputs of one size under fixed names.
 */
#include "testsupport/corpus.h"

#include <array>
#include <random>

namespace qv::test {

Bytes SqlText(std::size_t size, std::uint32_t seed) {
    static const std::array<const char*, 6> kNames = {"张三餐饮",     "李四便利店", "王五超市",
                                                      "Harbour Cafe", "赵六火锅",   "Noodle Bar"};
    static const std::array<const char*, 4> kCities = {"上海市", "北京市", "广州市", "深圳市"};
    std::mt19937 rng(seed);
    std::string text;
    // The slack covers the last statement, which may run past size before the resize trims it.
    text.reserve(size + 256);
    // n starts at 1, so mall_id values begin at 100001, and every seventh statement is followed by
    // an INSERT.
    for (unsigned n = 1; text.size() < size; ++n) {
        text += "UPDATE mall_info SET mall_name = '";
        text += kNames[rng() % kNames.size()];
        text += "', city = '";
        text += kCities[rng() % kCities.size()];
        text += "', year_fee = " + std::to_string(rng() % 5000) + ".00";
        text += " WHERE mall_id = '" + std::to_string(100000 + n) + "';\r\n";
        if (n % 7 == 0) {
            text += "INSERT INTO reg_info (user_phone, reg_date) VALUES ('13" +
                    std::to_string(100000000 + rng() % 900000000) + "', '2020-08-29');\r\n";
        }
    }
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

Bytes BinaryRecords(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(size + 64);
    for (std::uint32_t id = 1; out.size() < size; ++id) {
        // Each 48-byte record holds the id little-endian in bytes 0-3, the amount little-endian in
        // 8-11, a value 0-2 in byte 12 and an ASCII code from byte 16 ("SKU-0" to "SKU-499", at
        // most 7 bytes); all other bytes stay zero.
        std::array<std::uint8_t, 48> record{};
        for (int i = 0; i < 4; ++i)
            record[i] = static_cast<std::uint8_t>(id >> (8 * i));
        std::uint32_t amount = rng() % 100000;
        for (int i = 0; i < 4; ++i)
            record[8 + i] = static_cast<std::uint8_t>(amount >> (8 * i));
        record[12] = static_cast<std::uint8_t>(rng() % 3);
        const std::string code = "SKU-" + std::to_string(rng() % 500);
        for (std::size_t i = 0; i < code.size(); ++i)
            record[16 + i] = static_cast<std::uint8_t>(code[i]);
        out.insert(out.end(), record.begin(), record.end());
    }
    // Truncation drops the tail of the last record when size is not a multiple of 48.
    out.resize(size);
    return out;
}

Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
    // The 64-bit engine is used, but only the low byte of each draw is kept.
    std::mt19937_64 rng(seed);
    Bytes out(size);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

Bytes Repeated(const std::string& pattern, std::size_t count) {
    Bytes out;
    out.reserve(pattern.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        out.insert(out.end(), pattern.begin(), pattern.end());
    return out;
}

std::vector<CorpusEntry> StandardCorpus(std::size_t size) {
    // Every entry uses its generator's default seed of 1.
    return {{"text", SqlText(size)},
            {"binary", BinaryRecords(size)},
            {"zeros", Bytes(size, 0)},
            {"random", RandomBytes(size)}};
}

}  // namespace qv::test
