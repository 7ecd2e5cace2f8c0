/*
 * Implements `qvctl cds dump`: reads a client data set packet from a file or from standard input,
 * inflates it when it starts with the gzip magic bytes, loads it into a ClientDataSet and prints
 * its fields and rows as JSON or CSV. Value turns each field of the current row into text plus a
 * Kind. DumpJson and DumpCsv both walk the data set from First to Eof, so printing leaves its
 * cursor at the end. DataSetJson, DataSetCsv and PrintDataSet give other commands the same dumps.
 */
#include <zlib.h>

#include <charconv>
#include <cmath>
#include <iostream>
#include <string>

#include "cli/cds_dump.h"
#include "cli/cli_io.h"
#include "cli/commands.h"
#include "platform/client_dataset.h"
#include "service/json_text.h"

namespace qvctl {
namespace {

// Printed to standard output for --help, and to standard error with exit status 2 for bad usage.
constexpr const char* kCdsHelp =
    "usage: qvctl cds dump FILE [--csv]\n"
    "Reads a client data set packet (binary or XML, optionally gzip-wrapped as the data\n"
    "service sends it) and prints its fields and visible rows as JSON, or as CSV with a\n"
    "header line. FILE may be '-' for standard input.\n";

// Larger inflated packets are refused rather than exhausting memory.
constexpr std::size_t kMaxInflated = std::size_t{1} << 30;

// Inflates a whole gzip stream into memory, doubling the buffer up to kMaxInflated; window bits 31
// ask zlib for a gzip wrapper with the largest window. The first buffer is four times the input
// and at least 4096 bytes, so 10 KiB of input starts at 40 KiB, then grows to 80 KiB, 160 KiB and
// so on.
Bytes Gunzip(const Bytes& in, const std::string& name) {
    z_stream z{};
    if (inflateInit2(&z, 31) != Z_OK) throw CommandError(name + ": inflate failed");
    Bytes out(std::max<std::size_t>(in.size() * 4, 4096));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        // The buffer grows only when it is full. next_out and avail_out are then recomputed from
        // total_out, because resize may move the data.
        if (z.total_out == out.size()) {
            if (out.size() >= kMaxInflated) {
                inflateEnd(&z);
                throw CommandError(name + ": inflated packet larger than 1 GiB");
            }
            out.resize(std::min(out.size() * 2, kMaxInflated));
        }
        z.next_out = out.data() + z.total_out;
        z.avail_out = static_cast<uInt>(out.size() - z.total_out);
        rc = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR with output room left means zlib needs more input than there is, so the loop
        // stops and the missing Z_STREAM_END below is reported. With no room left it only asks for
        // a bigger buffer.
        if (rc == Z_BUF_ERROR && z.avail_out != 0) break;  // input ended early
        if (rc == Z_BUF_ERROR) rc = Z_OK;
    }
    // Trims the unused tail before the stream end is checked; inflateEnd runs on both outcomes.
    out.resize(z.total_out);
    inflateEnd(&z);
    if (rc != Z_STREAM_END) throw CommandError(name + ": corrupt gzip data");
    return out;
}

void JsonString(std::string& out, std::string_view s) {
    out += service::JsonString(s, service::JsonEscape::kPlain);
}

// How a rendered value is emitted: JSON writes kNumber and kBool bare, quotes kText and prints
// kNull as null.
enum class Kind { kNull, kNumber, kBool, kText };

// One value in the dump's form.
Kind Value(platform::Field& field, std::string& text) {
    using platform::PacketType;
    // Cleared first so that a null value carries no text over from the previous field.
    text.clear();
    if (field.IsNull() || field.IsUnavailable()) return Kind::kNull;
    const platform::FieldDescriptor& d = field.Descriptor();
    switch (d.type) {
        case PacketType::kInt:
        case PacketType::kUInt:
            text = field.AsString();
            return Kind::kNumber;
        case PacketType::kBool:
            text = field.AsBoolean() ? "true" : "false";
            return Kind::kBool;
        case PacketType::kFloat:
        case PacketType::kSingle: {
            double v = field.AsFloat();
            // JSON has no literal for NaN or infinities, so they become the strings NaN, Infinity
            // and -Infinity.
            if (!std::isfinite(v)) {
                text = std::isnan(v) ? "NaN" : v > 0 ? "Infinity" : "-Infinity";
                return Kind::kText;
            }
            char buf[32];
            // to_chars without a format gives the shortest text that reads back as the same
            // double, for example 0.1; 32 bytes hold any such form.
            auto r = std::to_chars(buf, buf + sizeof buf, v);
            text.assign(buf, r.ptr);
            return Kind::kNumber;
        }
        case PacketType::kBcd:
        case PacketType::kFmtBcd:
            text =
                platform::BcdToText(reinterpret_cast<const std::uint8_t*>(field.RawBytes().data()));
            return Kind::kText;
        case PacketType::kDate:
            text = platform::FormatDate(field.AsTimeStamp().date);
            return Kind::kText;
        case PacketType::kTime:
            text = platform::FormatTime(field.AsTimeStamp().time);
            return Kind::kText;
        case PacketType::kTimeStamp:
        case PacketType::kDateTime:
            text = platform::FormatTimeStamp(field.AsTimeStamp());
            return Kind::kText;
        case PacketType::kZString:
        case PacketType::kUnicode:
            text = field.AsString();
            return Kind::kText;
        case PacketType::kBytes:
            // Memo bytes are shown as text; other byte fields are Base64 so that arbitrary bytes
            // survive in JSON and CSV.
            text = platform::IsMemo(d) ? field.AsString() : platform::Base64Encode(field.AsBytes());
            return Kind::kText;
    }
    // Reached only for a type value outside the listed cases, which then prints as null.
    return Kind::kNull;
}

// A varying field whose size is under 4 reports its width when the width is not negative; every
// other field reports its size. For example, varying with size 2 and width 40 gives 40, and a
// fixed field of size 8 gives 8.
int FieldSize(const platform::FieldDescriptor& d) {
    bool prefixed = d.varying && d.size < 4;
    return prefixed && d.width >= 0 ? d.width : d.size;
}

// Each field is written as its name, XML type and size. Then comes one array per row, each
// starting on a new line, with values in field order.
std::string DumpJson(platform::ClientDataSet& ds) {
    std::string out = "{\"fields\":[";
    for (int i = 0; i < ds.FieldCount(); ++i) {
        const auto& d = ds.Fields(i).Descriptor();
        out += i ? ",{\"name\":" : "{\"name\":";
        JsonString(out, d.name);
        out += ",\"type\":";
        JsonString(out, platform::XmlFieldType(d));
        out += ",\"size\":" + std::to_string(FieldSize(d)) + "}";
    }
    out += "],\"rows\":[";
    std::string text;
    bool firstRow = true;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        out += firstRow ? "\n[" : ",\n[";
        firstRow = false;
        for (int i = 0; i < ds.FieldCount(); ++i) {
            if (i) out += ',';
            switch (Value(ds.Fields(i), text)) {
                case Kind::kNull:
                    out += "null";
                    break;
                case Kind::kNumber:
                case Kind::kBool:
                    out += text;
                    break;
                case Kind::kText:
                    JsonString(out, text);
                    break;
            }
        }
        out += ']';
    }
    out += "]}\n";
    return out;
}

// Quotes a cell only when it holds a comma, quote, CR or LF, and doubles the quotes inside: a"b
// becomes "a""b", while abc stays bare.
void CsvCell(std::string& out, std::string_view s) {
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += s;
        return;
    }
    out += '"';
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// terminal: each cell as a terminal may show it (cli_io.h).
std::string DumpCsv(platform::ClientDataSet& ds, bool terminal) {
    std::string out, text;
    // On a terminal each cell is escaped before CSV quoting, so an escaped line break no longer
    // forces quotes.
    auto cell = [&out, terminal](std::string_view s) {
        if (terminal) {
            CsvCell(out, TerminalMessage(s, false));
        } else {
            CsvCell(out, s);
        }
    };
    for (int i = 0; i < ds.FieldCount(); ++i) {
        if (i) out += ',';
        cell(ds.Fields(i).FieldName());
    }
    // Every line ends in CRLF, the header included.
    out += "\r\n";
    for (ds.First(); !ds.Eof(); ds.Next()) {
        for (int i = 0; i < ds.FieldCount(); ++i) {
            if (i) out += ',';
            // Null and unavailable values leave an empty cell between the commas.
            if (Value(ds.Fields(i), text) != Kind::kNull) cell(text);
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace

std::string DataSetJson(platform::ClientDataSet& ds) {
    return DumpJson(ds);
}
std::string DataSetCsv(platform::ClientDataSet& ds) {
    return DumpCsv(ds, false);
}

void PrintDataSet(platform::ClientDataSet& ds, bool csv) {
    if (!csv) {
        // WriteJsonText escapes JSON as a whole for a terminal; CSV has already been escaped cell
        // by cell inside DumpCsv and is written as it is.
        WriteJsonText(DumpJson(ds));
        return;
    }
    const std::string text = DumpCsv(ds, StdoutIsTerminal());
    WriteOutput("-", Bytes(text.begin(), text.end()));
}

int RunCds(const Args& args) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kCdsHelp;
        return 0;
    }
    // Only `dump FILE` or `dump FILE --csv` is accepted; anything else prints the help to standard
    // error with status 2.
    bool csv = args.size() == 3 && args[2] == "--csv";
    if (args.size() < 2 || args.size() > 3 || args[0] != "dump" || (args.size() == 3 && !csv)) {
        std::cerr << kCdsHelp;
        return 2;
    }
    Bytes input = ReadInput(args[1]);
    // Bytes 1F 8B are the gzip magic number; any other start goes straight to LoadFromBytes.
    if (input.size() >= 2 && input[0] == 0x1F && input[1] == 0x8B) input = Gunzip(input, args[1]);
    platform::ClientDataSet ds;
    try {
        ds.LoadFromBytes(input);
    } catch (const platform::EDatabaseError& e) {
        throw CommandError(args[1] + ": " + e.what());
    }
    PrintDataSet(ds, csv);
    return 0;
}

}  // namespace qvctl
