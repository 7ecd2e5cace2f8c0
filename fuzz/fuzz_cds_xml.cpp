// Reads arbitrary bytes as an XML data packet, with allocations bounded by the input's size.
#include "fuzz/read_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return FuzzReadPacket(data, size, false);
}
