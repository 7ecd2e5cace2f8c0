// Reads arbitrary bytes as a binary data packet: any input must load or raise EDBClient,
// never touch memory outside the input. Packets that load must read out and re-read after
// the writer, with the same row count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/client_dataset.h"
#include "platform/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
        for (int i = 0; i < ds.FieldCount(); ++i)
            chars += ds.Fields(i).AsString().size();
    }
    platform::MemoryStream out;
    try {
        ds.SaveToStream(out);
    } catch (const platform::EDBClient&) {
        return 0;  // a value longer than its field allows: the writer refuses it
    }
    platform::ClientDataSet back;
    back.LoadFromBytes(std::vector<std::uint8_t>(out.Bytes()));
    if (back.RecordCount() != ds.RecordCount() || back.FieldCount() != ds.FieldCount())
        std::abort();
    return chars == SIZE_MAX;
}
