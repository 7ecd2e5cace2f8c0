// Reads arbitrary bytes as a binary data packet; packets that load must survive the writer.
#include "fuzz/read_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return FuzzReadPacket(data, size, true);
}
