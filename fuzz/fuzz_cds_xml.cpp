// Reads arbitrary bytes as a data packet, its seeds being XML packets: see read_packet.h for
// what is checked.
#include "fuzz/read_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return FuzzReadPacket(data, size);
}
