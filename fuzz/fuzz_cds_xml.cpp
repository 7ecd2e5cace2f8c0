// Reads arbitrary bytes as an XML data packet: any input must load or raise EDBClient,
// never touch memory outside the input or allocate far beyond its size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/client_dataset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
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
    return chars == SIZE_MAX;
}
