/*
 * Implements "qvctl table dump": the whole input, from a file or standard input, is copied into a
 * memory stream and loaded as a TNXTable. One JSON object is then written, holding a fields array
 * (name, numeric type code, storage size, offset) and a records array with one value array per
 * line. Field types are collected once while the fields are listed, and each record reuses them to
 * choose how every value is rendered. Non-finite floats and date-times that name no calendar day
 * become null.
 */
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include "cli/cli_io.h"
#include "cli/commands.h"
#include "platform/data_packet.h"
#include "platform/memory_stream.h"
#include "service/json_text.h"
#include "transfer/NXTable.h"

namespace qvctl {
namespace {

constexpr const char* kTableHelp =
    "usage: qvctl table dump FILE\n"
    "Reads a memory table in its stream form and prints its fields (name, type code, storage\n"
    "size and offset in bytes) and its records as JSON. FILE may be '-' for standard input.\n";

// Appends the quoted and escaped form of s that service::JsonString gives with kPlain escaping.
void JsonString(std::string& out, std::string_view s) {
    out += service::JsonString(s, service::JsonEscape::kPlain);
}

void JsonDouble(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";  // JSON has no NaN or infinity
        return;
    }
    char buf[32];
    // to_chars without a format gives the shortest text that reads back to the same double, for
    // example 0.1 as "0.1"; 32 bytes holds the longest such form.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// A date-time double as text of the field's kind; null for values no calendar date has.
void JsonDateTime(std::string& out, double v, nx::TFieldType type) {
    constexpr double kFirst = 1 - platform::kDelphiEpochDay;                     // 0001-01-01
    constexpr double kLast = platform::kMaxDay - platform::kDelphiEpochDay + 1;  // 10000-01-01
    // Values at or below kFirst - 1 or at or above kLast are rejected before conversion; the day
    // that comes back is checked again against 1 to kMaxDay, so only a real date reaches the
    // formatters.
    if (!std::isfinite(v) || v <= kFirst - 1 || v >= kLast) {
        out += "null";
        return;
    }
    const platform::TimeStamp ts = platform::DateTimeToTimeStamp(v);
    if (ts.date < 1 || ts.date > platform::kMaxDay) {
        out += "null";
        return;
    }
    // ftDate prints only the date part, ftTime only the time part, and ftDateTime the whole
    // timestamp, each as a JSON string.
    JsonString(out, type == nx::ftDate   ? platform::FormatDate(ts.date)
                    : type == nx::ftTime ? platform::FormatTime(ts.time)
                                         : platform::FormatTimeStamp(ts));
}

// Reads the current record's value with the getter that matches the field's type; integers print
// through std::to_string and booleans as JSON literals.
void JsonValue(std::string& out, const nx::TNXTable& t, std::int32_t field, nx::TFieldType type) {
    switch (type) {
        case nx::ftString:
            JsonString(out, t.GetAsString(field));
            break;
        case nx::ftSmallint:
            out += std::to_string(t.GetAsSmallInt(field));
            break;
        case nx::ftInteger:
            out += std::to_string(t.GetAsInteger(field));
            break;
        case nx::ftWord:
            out += std::to_string(t.GetAsWord(field));
            break;
        case nx::ftBoolean:
            out += t.GetAsBoolean(field) ? "true" : "false";
            break;
        case nx::ftFloat:
            JsonDouble(out, t.GetAsFloat(field));
            break;
        case nx::ftDate:
        case nx::ftTime:
        case nx::ftDateTime:
            JsonDateTime(out, t.GetAsDateTime(field), type);
            break;
        case nx::ftLargeint:
            out += std::to_string(t.GetAsInt64(field));
            break;
        case nx::ftLongWord:
            out += std::to_string(t.GetAsLongWord(field));
            break;
        case nx::ftShortint:
            out += std::to_string(t.GetAsShortInt(field));
            break;
        case nx::ftByte:
            out += std::to_string(t.GetAsByte(field));
            break;
    }
}

std::string DumpJson(nx::TNXTable& t) {
    std::vector<nx::TFieldType> types;
    std::string out = "{\"fields\":[";
    for (std::int32_t i = 0; i < t.FieldCount(); ++i) {
        std::string name;
        nx::TFieldType type{};
        std::int32_t chars = 0, size = 0, offset = 0;
        t.GetFieldDef(i, name, type, chars);
        t.GetFieldSizeOffset(i, size, offset);
        types.push_back(type);
        // A leading comma goes before every field object except the first.
        out += i ? ",{\"name\":" : "{\"name\":";
        JsonString(out, name);
        out += ",\"type\":" + std::to_string(static_cast<int>(type)) +
               ",\"size\":" + std::to_string(size) + ",\"offset\":" + std::to_string(offset) + "}";
    }
    out += "],\"records\":[";
    // Walks the table's own cursor from First until Eof, so the table is left past its last
    // record.
    for (t.First(); !t.Eof(); t.Next()) {
        // A RecNo() of zero counts as the first record and gets no leading comma; every record
        // starts on a new line, for example "\n[1,\"a\"]" and then ",\n[2,\"b\"]".
        out += t.RecNo() ? ",\n[" : "\n[";
        for (std::int32_t i = 0; i < t.FieldCount(); ++i) {
            if (i) out += ',';
            // types was filled in field order, so index i gives field i's type without asking the
            // table again for each record.
            JsonValue(out, t, i, types[static_cast<std::size_t>(i)]);
        }
        out += ']';
    }
    out += "]}\n";
    return out;
}

}  // namespace

// Accepts only "dump FILE" and returns 2 for anything else. When loading fails, the message gives
// the input's size, for example "x: not a memory table stream (0 bytes)" for an empty file.
int RunTable(const Args& args) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kTableHelp;
        return 0;
    }
    if (args.size() != 2 || args[0] != "dump") {
        std::cerr << kTableHelp;
        return 2;
    }
    const Bytes input = ReadInput(args[1]);
    platform::MemoryStream stream;
    stream.Write(input.data(), static_cast<std::int64_t>(input.size()));
    nx::TNXTable table;
    if (!table.LoadFromStream(stream)) {
        throw CommandError(args[1] + ": not a memory table stream (" +
                           std::to_string(input.size()) + " bytes)");
    }
    const std::string text = DumpJson(table);
    WriteOutput("-", Bytes(text.begin(), text.end()));
    return 0;
}

}  // namespace qvctl
