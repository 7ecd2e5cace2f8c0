#pragma once

// Shared by the data-packet fuzzers: any input must load or raise EDBClient, never touch memory
// outside the input. A packet that loads is read cell by cell; with rewrite it must also go
// through the writer and read back with the same shape.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/client_dataset.h"
#include "platform/memory_stream.h"

inline int FuzzReadPacket(const std::uint8_t* data, std::size_t size, bool rewrite) {
    if (size > (1u << 20)) return 0;
    // An exact-size copy, so that the sanitizer sees any read past the packet.
    std::vector<std::uint8_t> packet(data, data + size);
    platform::ClientDataSet ds;
    try {
        ds.LoadFromBytes(packet);
    } catch (const platform::EDBClient&) {
        return 0;
    }
    std::size_t chars = 0;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        for (int i = 0; i < ds.FieldCount(); ++i) chars += ds.Fields(i).AsString().size();
    }
    if (rewrite) {
        platform::MemoryStream out;
        try {
            ds.SaveToStream(out);
        } catch (const platform::EDBClient&) {
            return 0;  // a value longer than its field allows: the writer refuses it
        }
        platform::ClientDataSet back;
        back.LoadFromBytes(std::vector<std::uint8_t>(out.Bytes()));
        if (back.RecordCount() != ds.RecordCount() || back.FieldCount() != ds.FieldCount()) {
            std::abort();
        }
    }
    return chars == SIZE_MAX;
}
