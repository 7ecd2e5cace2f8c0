#pragma once

// Deterministic inputs shared by the tests, the benchmarks and the fuzzers' seeds.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

using Bytes = std::vector<std::uint8_t>;

Bytes SqlText(std::size_t size, std::uint32_t seed = 1);        // SQL update scripts, UTF-8
Bytes BinaryRecords(std::size_t size, std::uint32_t seed = 1);  // fixed records, counters, text
Bytes RandomBytes(std::size_t size, std::uint32_t seed = 1);
Bytes Repeated(const std::string& pattern, std::size_t count);

struct CorpusEntry {
    std::string name;
    Bytes data;
};

// Text, binary, zeros and random inputs of the given size.
std::vector<CorpusEntry> StandardCorpus(std::size_t size);

}  // namespace qv::test
