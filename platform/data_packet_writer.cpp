#include <algorithm>
#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "platform/data_packet.h"
#include "platform/data_packet_internal.h"
#include "platform/escaped_text.h"
#include "platform/memory_stream.h"

namespace platform {
namespace {

constexpr std::size_t kMaxNameBytes = 31;

[[noreturn]] void Fail(const std::string& what) {
    throw EDBClient("Cannot write data packet: " + what);
}

class Out {
public:
    std::vector<std::uint8_t> bytes;

    void U8(unsigned v) { bytes.push_back(static_cast<std::uint8_t>(v)); }
    void U16(unsigned v) {
        U8(v & 0xFF);
        U8((v >> 8) & 0xFF);
    }
    void U32(std::uint32_t v) {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void Raw(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    void Name(std::string_view name) {
        U8(static_cast<unsigned>(name.size()));
        Raw(name.data(), name.size());
    }
    // WIDTH and DECIMALS as SaveToFile writes them: UINT, 2 bytes.
    void UintProperty(std::string_view name, std::int32_t v) {
        Name(name);
        U16(2);
        U16(static_cast<unsigned>(PacketType::kUInt));
        U16(static_cast<unsigned>(v));
    }
    // String properties: ZSTRING varying, 2-byte length that counts a trailing zero.
    void TextProperty(std::string_view name, std::string_view text) {
        Name(name);
        U16(2);
        U16(static_cast<unsigned>(PacketType::kZString) | 0x40);
        U16(static_cast<unsigned>(text.size() + 1));
        Raw(text.data(), text.size());
        U8(0);
    }
};

bool IsAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

void WriteBinaryPacket(const PacketTable& table, MemoryStream& stream) {
    const std::size_t nf = table.fields.size();
    if (nf == 0 || nf > 0xFFFF) Fail("field count " + std::to_string(nf));
    if (table.rowCount > 0xFFFFFFFFu) Fail("too many rows");
    const int outCodePage = PacketCodePage(table.lcid);
    const bool transcode = table.textCodePage != outCodePage;

    Out o;
    o.bytes.reserve(table.store.size() + 64 * nf + 64);
    bool v2 = std::any_of(table.fields.begin(), table.fields.end(),
                          [](const FieldDescriptor& f) { return static_cast<int>(f.type) > 11; });
    o.U32(0xBDE01996);
    o.U16(v2 ? 2 : 1);
    o.U16(0);
    o.U32(24);
    o.U16(static_cast<unsigned>(nf));
    o.U32(static_cast<std::uint32_t>(table.rowCount));
    o.U32(3);
    o.U16(0);  // data offset, set below

    for (const FieldDescriptor& f : table.fields) {
        if (f.name.empty()) Fail("a field without a name");
        // The readers refuse such a name, so it is not written either.
        if (!packet_detail::UsableFieldName(f.name))
            Fail("field name with control characters: \"" + EscapeControls(f.name) + "\"");
        bool cut = f.name.size() > kMaxNameBytes;
        bool prefixed = f.varying && f.size < 4;
        if (prefixed && f.width < 0) Fail("field " + f.name + " has no width");
        o.Name(std::string_view(f.name).substr(0, kMaxNameBytes));
        o.U16(f.size);
        o.U16(static_cast<unsigned>(f.type) | (f.varying ? 0x40 : 0));
        o.U16(f.attributes);
        bool decimals =
            (f.type == PacketType::kBcd || f.type == PacketType::kFmtBcd) && f.decimals >= 0;
        o.U16((f.width >= 0) + decimals + !f.subtype.empty() + cut);
        if (f.width >= 0) o.UintProperty("WIDTH", f.width);
        if (decimals) o.UintProperty("DECIMALS", f.decimals);
        if (!f.subtype.empty()) o.TextProperty("SUBTYPE", f.subtype);
        if (cut) o.TextProperty("FIELDNAME", f.name);
    }
    if (table.lcid != 0) {
        o.U16(1);
        o.Name("LCID");
        o.U16(4);
        o.U16(static_cast<unsigned>(PacketType::kInt));
        o.U32(static_cast<std::uint32_t>(table.lcid));
    } else {
        o.U16(0);
    }
    std::size_t dataOff = o.bytes.size();
    if (dataOff <= 0xFFFF) {
        o.bytes[22] = static_cast<std::uint8_t>(dataOff & 0xFF);
        o.bytes[23] = static_cast<std::uint8_t>(dataOff >> 8);
    } else {
        o.bytes[18] = 1;  // no valid data offset
    }

    const std::size_t bitmapBytes = (nf + 3) / 4;
    std::string converted;
    for (std::size_t row = 0; row < table.rowCount; ++row) {
        o.U8(0);
        std::size_t bitmapAt = o.bytes.size();
        o.bytes.resize(bitmapAt + bitmapBytes, 0);
        for (std::size_t fi = 0; fi < nf; ++fi) {
            std::uint32_t cell = table.Cell(row, fi);
            if (cell == kNullCell) {
                o.bytes[bitmapAt + fi / 4] |= static_cast<std::uint8_t>(1u << ((fi % 4) * 2));
                continue;
            }
            const FieldDescriptor& f = table.fields[fi];
            std::string_view value = table.ValueBytes(fi, cell);
            if (!f.varying) {
                o.Raw(value.data(), value.size());
                continue;
            }
            if (table.Unavailable(fi, cell)) {
                o.U32(kBlobUnavailable);
                continue;
            }
            bool ansiText = f.type == PacketType::kZString || (IsMemo(f) && !IsWideMemo(f));
            if (ansiText && transcode && !IsAscii(value)) {
                const std::string text = DecodeCodePage(value, table.textCodePage);
                converted = EncodeCodePage(text, outCodePage);
                // A character the code page lacks would come back as '?': refused, not lost.
                if (DecodeCodePage(converted, outCodePage) != text)
                    Fail("value of field " + f.name + " holds characters code page " +
                         std::to_string(outCodePage) + " cannot hold (row " +
                         std::to_string(row + 1) + ")");
                value = converted;
            }
            if (f.type == PacketType::kZString && value.empty()) value = std::string_view("\0", 1);
            std::size_t limit = f.size == 1 ? 0xFF : f.size == 2 ? 0xFFFF : 0x7FFFFFFF;
            std::size_t shown = value.size();
            if (f.type == PacketType::kZString) shown = std::min(shown, value.find('\0'));
            if (value.size() > limit ||
                (f.width >= 0 && f.size < 4 && shown > static_cast<std::size_t>(f.width)))
                Fail("value of field " + f.name + " is longer than its width (row " +
                     std::to_string(row + 1) + ")");
            if (f.size == 1)
                o.U8(static_cast<unsigned>(value.size()));
            else if (f.size == 2)
                o.U16(static_cast<unsigned>(value.size()));
            else
                o.U32(static_cast<std::uint32_t>(value.size()));
            o.Raw(value.data(), value.size());
        }
    }
    stream.Write(o.bytes.data(), static_cast<std::int64_t>(o.bytes.size()));
}

}  // namespace platform
