#pragma once

// Spreadsheet files as CSV: read in UTF-8 (with or without a byte-order mark) or GB18030, the
// encoding spreadsheets save on Chinese desktops; comma or tab between cells; RFC 4180 quotes.
// Written back as UTF-8 with a byte-order mark, so that spreadsheets open it in UTF-8.

#include <string>
#include <string_view>
#include <vector>

namespace bulk {

enum class CsvEncoding { kAuto, kUtf8, kGb18030 };

struct CsvTable {
    std::vector<std::string> header;
    // Every record after the header, as many cells as it has; blank lines are left out.
    std::vector<std::vector<std::string>> rows;
    // The file line each row starts on (1-based, the header is line 1).
    std::vector<int> lines;
};

struct CsvRead {
    bool ok = false;
    std::string error;  // why the file cannot be read as a table
    CsvTable table;
    CsvEncoding encoding = CsvEncoding::kUtf8;  // the one used
    char delimiter = ',';
};

// kAuto takes UTF-8 when the bytes carry its mark or are strictly valid UTF-8 (no overlong
// forms, surrogates or code points past U+10FFFF), else GB18030. The
// delimiter is the tab when the header line holds more tabs than commas.
CsvRead ReadCsv(std::string_view bytes, CsvEncoding encoding = CsvEncoding::kAuto);

// The table as UTF-8 with a byte-order mark, CRLF line ends, cells quoted when they need it.
std::string WriteCsv(const std::vector<std::string>& header,
                     const std::vector<std::vector<std::string>>& rows);

// One record's cells as a CSV line without its line end.
std::string CsvLine(const std::vector<std::string>& cells);

}  // namespace bulk
