#pragma once

// Shared by the binary and the XML reader: turning all record entries of a packet into the
// rows the component shows.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/data_packet.h"

namespace platform::packet_detail {

// A value slot coded "not changed": it takes the value of the entry's earlier version.
inline constexpr std::uint32_t kUnchangedCell = 0xFFFFFFFE;
// Store offsets must stay below the two markers.
inline constexpr std::size_t kMaxStoreSize = 0xFFFFFFF0u;

inline constexpr std::uint8_t kStatusOriginal = 0x01;
inline constexpr std::uint8_t kStatusDeleted = 0x02;
inline constexpr std::uint8_t kStatusUnused = 0x20;

// Raises EDBClient in Chinese when rows × fields cells and storeBytes of values would pass
// PacketMemoryBudget(); resolving a change log copies the cells once more.
void CheckPacketBudget(std::size_t rows, std::size_t fields, std::size_t storeBytes,
                       bool hasChangeLog);

// A name the writer can write back as it came: not empty, no control characters (a NUL
// would cut it short on the next load).
inline bool UsableFieldName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

// `table.cells` holds every entry (table.rowCount of them) with its status in `status`;
// `changeLog` the (new, old, action) triples. Resolves "not changed" slots along the change
// log, keeps the visible entries (in the place of their oldest version) and refuses a
// change log that names missing entries or cycles.
void ResolveEntries(PacketTable& table, const std::vector<std::uint8_t>& status,
                    const std::vector<std::uint32_t>& changeLog);

// The store prefix a value put by the program or by XML gets: always four bytes, so that a
// text longer than the packet's own prefix allows still fits until it is written.
inline constexpr std::uint8_t kOwnPrefix = 4;

// Appends one value's bytes to the store (after a length prefix of the field's storePrefix
// width for a varying field) and returns its cell.
std::uint32_t AppendValue(PacketTable& table, std::size_t field, const void* bytes, std::size_t n);

}  // namespace platform::packet_detail
