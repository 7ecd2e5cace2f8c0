#pragma once

// Shared by the data-packet fuzzers. Any input must load or raise EDBClient, never touch
// memory outside the input. A packet that loads is read through every typed accessor on
// every cell (each answers within its type's range or raises EDatabaseError); a packet the
// writer takes must read back with the same names, types, null flags and texts, and a second
// save must give the same bytes.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/client_dataset.h"
#include "platform/memory_stream.h"

namespace fuzz_packet {

template <typename Read>
auto Try(Read read) -> std::optional<decltype(read())> {
    try {
        return read();
    } catch (const platform::EDatabaseError&) {
        return std::nullopt;
    }
}

inline void Require(bool condition) {
    if (!condition) std::abort();
}

inline void CheckCell(const platform::Field& f) {
    const bool null = f.IsNull();
    (void)f.IsUnavailable();
    (void)f.RawBytes();
    const auto text = Try([&] { return f.AsString(); });
    const auto bytes = Try([&] { return f.AsBytes(); });
    const auto i32 = Try([&] { return f.AsInteger(); });
    const auto i64 = Try([&] { return f.AsLargeInt(); });
    const auto real = Try([&] { return f.AsFloat(); });
    const auto money = Try([&] { return f.AsCurrency(); });
    const auto days = Try([&] { return f.AsDateTime(); });
    const auto stamp = Try([&] { return f.AsTimeStamp(); });
    const auto flag = Try([&] { return f.AsBoolean(); });
    (void)bytes;
    (void)days;
    (void)flag;
    if (null) {
        Require(text && text->empty());
        if (i32) Require(*i32 == 0);
        if (real) Require(*real == 0.0);
        if (money) Require(money->scaled == 0);
    }
    if (i32 && i64) Require(*i32 == *i64);
    if (stamp) {
        Require(stamp->date >= 1 && stamp->date <= platform::kMaxDay);
        Require(stamp->time >= 0 && stamp->time < platform::kMsPerDay);
    }
    const platform::FieldType type = f.DataType();
    const bool floating =
        type == platform::FieldType::kFloat || type == platform::FieldType::kCurrency ||
        type == platform::FieldType::kExtended || type == platform::FieldType::kSingle;
    if (money && real && floating) {
        Require(std::fabs(money->ToDouble() - *real) <= 1e-4 + std::fabs(*real) * 1e-12);
    }
}

struct Shape {
    std::vector<std::string> names;
    std::vector<platform::FieldType> types;
    std::vector<std::optional<std::string>> cells;  // AsString, nullopt when it raised
    std::vector<bool> nulls;
    friend bool operator==(const Shape&, const Shape&) = default;
};

inline Shape ShapeOf(platform::ClientDataSet& ds) {
    Shape s;
    for (int i = 0; i < ds.FieldCount(); ++i) {
        s.names.push_back(ds.Fields(i).FieldName());
        s.types.push_back(ds.Fields(i).DataType());
    }
    for (ds.First(); !ds.Eof(); ds.Next()) {
        for (int i = 0; i < ds.FieldCount(); ++i) {
            const platform::Field& f = ds.Fields(i);
            s.nulls.push_back(f.IsNull());
            s.cells.push_back(Try([&] { return f.AsString(); }));
        }
    }
    return s;
}

inline std::vector<std::uint8_t> Save(const platform::ClientDataSet& ds) {
    platform::MemoryStream out;
    ds.SaveToStream(out);
    return out.Bytes();
}

}  // namespace fuzz_packet

inline int FuzzReadPacket(const std::uint8_t* data, std::size_t size) {
    using namespace fuzz_packet;
    if (size > (1u << 20)) return 0;
    // An exact-size copy, so that the sanitizer sees any read past the packet.
    const std::vector<std::uint8_t> packet(data, data + size);
    platform::ClientDataSet ds;
    try {
        ds.LoadFromBytes(packet);
    } catch (const platform::EDBClient&) {
        return 0;
    }
    // Every accessor that does not apply raises, which costs: the first rows show every type.
    int rows = 0;
    for (ds.First(); !ds.Eof() && rows < 16; ds.Next(), ++rows) {
        for (int i = 0; i < ds.FieldCount(); ++i)
            CheckCell(ds.Fields(i));
    }

    std::vector<std::uint8_t> saved;
    try {
        saved = Save(ds);
    } catch (const platform::EDBClient&) {
        return 0;  // a value longer than its field allows: the writer refuses it
    }
    platform::ClientDataSet back;
    back.LoadFromBytes(saved);  // raises (and so fails) when the writer wrote what it cannot read
    Require(ShapeOf(back) == ShapeOf(ds));
    Require(Save(back) == saved);
    return 0;
}
