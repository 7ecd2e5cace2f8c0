#pragma once

// Zip archives made byte by byte for tests of readers: parts deflated with zlib, and archives
// that lie or unpack hugely, which no well-behaved writer would make.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

struct ZipPart {
    std::string name;
    std::string data;
};

// A zip archive of the parts, each deflated.
std::string ZipArchive(const std::vector<ZipPart>& parts);

// A minimal workbook: the given sheet XML (its <sheetData> content), shared strings (<si>
// items) and styles (<cellXfs> xf items and <numFmts> items), others as given. date1904 sets
// the workbook's date system.
struct WorkbookParts {
    std::string sheetData;
    std::string sharedStrings;  // empty: no shared-strings part
    std::string numFmts;
    std::string cellXfs;
    bool date1904 = false;
    std::string sheetsXml;  // empty: one visible sheet, rId1
    std::vector<ZipPart> extra;
};
std::string MinimalWorkbook(const WorkbookParts& parts);

// A workbook whose sheet unpacks to about unpacked bytes of XML (whitespace inside the sheet
// data) while the file stays small. declaredSize, when non-zero, is the size the archive's
// headers claim instead of the true one.
std::string WorkbookBomb(std::uint64_t unpacked, std::uint32_t declaredSize = 0);

}  // namespace qv::test
