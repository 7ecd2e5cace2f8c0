#pragma once

// Little-endian field access shared by the parcel's source files.

#include <cstdint>

namespace nx {

inline std::int32_t LoadInt32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                     std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
}

inline std::uint16_t LoadUInt16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline void StoreInt32(std::uint8_t* p, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline void StoreUInt16(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

// The 8-byte image header: goods count, code page, data size.
inline void StoreImageHeader(std::uint8_t* p, std::int32_t goodsCount, int codePage,
                             std::int32_t parcelSize) {
    StoreUInt16(p, static_cast<std::uint16_t>(goodsCount));
    StoreUInt16(p + 2, static_cast<std::uint16_t>(codePage));
    StoreInt32(p + 4, parcelSize);
}

}  // namespace nx
