#include "bulk/csv_table.h"

#include "platform/codepage.h"

namespace bulk {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr int kCodePageGb18030 = 54936;

// Strictly valid UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF. GB18030 text
// often forms sequences a lax check would take.
bool IsValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        unsigned char low = 0x80, high = 0xBF;  // the second byte's range
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) low = 0xA0;   // overlong
            if (c == 0xED) high = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) low = 0x90;   // overlong
            if (c == 0xF4) high = 0x8F;  // past U+10FFFF
        } else {
            return false;
        }
        if (s.size() - i <= static_cast<std::size_t>(extra)) return false;
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            const unsigned char min = k == 1 ? low : 0x80, max = k == 1 ? high : 0xBF;
            if (next < min || next > max) return false;
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

char DetectDelimiter(std::string_view text) {
    int commas = 0, tabs = 0;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '\n' || c == '\r') break;
        if (c == ',') ++commas;
        if (c == '\t') ++tabs;
    }
    return tabs > commas ? '\t' : ',';
}

bool IsBlank(const std::vector<std::string>& cells) {
    for (const std::string& cell : cells)
        if (cell.find_first_not_of(" \t") != std::string::npos) return false;
    return true;
}

}  // namespace

CsvRead ReadCsv(std::string_view bytes, CsvEncoding encoding) {
    CsvRead read;
    std::string text;
    const bool marked = bytes.substr(0, kBom.size()) == kBom;
    if (marked) bytes.remove_prefix(kBom.size());
    if (encoding == CsvEncoding::kAuto)
        encoding = marked || IsValidUtf8(bytes) ? CsvEncoding::kUtf8 : CsvEncoding::kGb18030;
    read.encoding = encoding;
    if (encoding == CsvEncoding::kUtf8) {
        if (!IsValidUtf8(bytes)) {
            read.error = "文件不是 UTF-8 编码";
            return read;
        }
        text.assign(bytes);
    } else {
        text = platform::DecodeCodePage(bytes, kCodePageGb18030);
    }
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        read.error = "文件为空";
        return read;
    }
    read.delimiter = DetectDelimiter(text);

    std::vector<std::vector<std::string>> records;
    std::vector<int> starts;
    std::vector<std::string> cells;
    std::string cell;
    bool quoted = false, wasQuoted = false;
    int line = 1, recordLine = 1;
    auto endCell = [&] {
        cells.push_back(cell);
        cell.clear();
        wasQuoted = false;
    };
    auto endRecord = [&] {
        endCell();
        records.push_back(std::move(cells));
        starts.push_back(recordLine);
        cells.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    cell += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                if (c == '\n') ++line;
                cell += c;
            }
            continue;
        }
        if (c == '"' && cell.empty() && !wasQuoted) {
            quoted = wasQuoted = true;
        } else if (c == read.delimiter) {
            endCell();
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            endRecord();
            recordLine = ++line;
        } else {
            cell += c;
        }
    }
    if (quoted) {
        read.error = "第 " + std::to_string(recordLine) + " 行的引号没有闭合";
        return read;
    }
    if (!cell.empty() || !cells.empty() || wasQuoted) endRecord();

    std::size_t first = 0;
    while (first < records.size() && IsBlank(records[first]))
        ++first;
    if (first == records.size()) {
        read.error = "文件为空";
        return read;
    }
    read.table.header = records[first];
    for (std::size_t r = first + 1; r < records.size(); ++r) {
        if (IsBlank(records[r])) continue;
        read.table.rows.push_back(std::move(records[r]));
        read.table.lines.push_back(starts[r]);
    }
    read.ok = true;
    return read;
}

std::string CsvLine(const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) out += ',';
        const std::string& cell = cells[i];
        const bool quote = cell.find_first_of(",\"\r\n\t") != std::string::npos ||
                           (!cell.empty() && (cell.front() == ' ' || cell.back() == ' '));
        if (!quote) {
            out += cell;
            continue;
        }
        out += '"';
        for (char c : cell) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

std::string WriteCsv(const std::vector<std::string>& header,
                     const std::vector<std::vector<std::string>>& rows) {
    std::string out(kBom);
    out += CsvLine(header) + "\r\n";
    for (const auto& row : rows)
        out += CsvLine(row) + "\r\n";
    return out;
}

}  // namespace bulk
