/*
 * Chooses how to read an import file from its bytes first and its name second. Zip bytes go to the
 * workbook reader. Old Office bytes, and .xlsx or .xlsm names without zip bytes, are refused with
 * a message. Everything else is parsed as CSV.
 */
#include "bulk/table_source.h"

#include <cctype>

#include "bulk/xlsx_reader.h"

namespace bulk {
namespace {

// Only the name's side is lowered, so the extension must be passed in lower case, as every call
// here does.
bool HasExtension(std::string_view name, std::string_view extension) {
    if (name.size() < extension.size()) return false;
    const std::string_view tail = name.substr(name.size() - extension.size());
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(tail[i])) != extension[i]) return false;
    return true;
}

// The compound-document signature of .xls and other old Office files.
bool IsOldOfficeFile(std::string_view bytes) {
    return bytes.substr(0, 8) == std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
}

}  // namespace

bool IsWorkbookName(std::string_view name) {
    return HasExtension(name, ".xlsx");
}

TableRead ReadTableFile(std::string_view bytes, std::string_view name, CsvEncoding encoding) {
    TableRead read;
    if (IsZipArchive(bytes)) {
        WorkbookRead workbook = ReadWorkbook(bytes);
        read.ok = workbook.ok;
        read.error = std::move(workbook.error);
        read.sheet = std::move(workbook.sheet);
        return read;
    }
    // Checked before the name, so a .xls renamed to .csv still gets the save-as advice instead of
    // being parsed as CSV.
    if (IsOldOfficeFile(bytes)) {
        read.error = "不支持旧的 .xls 格式：请在 Excel 中另存为 .xlsx 或 CSV 后再导入";
        return read;
    }
    // A name with .xlsm is refused too, although IsWorkbookName writes only .xlsx.
    if (IsWorkbookName(name) || HasExtension(name, ".xlsm")) {
        read.error = "不是有效的 Excel 工作簿（不是 zip 压缩包）";
        return read;
    }
    CsvRead csv = ReadCsv(bytes, encoding);
    read.ok = csv.ok;
    read.error = std::move(csv.error);
    read.sheet.table = std::move(csv.table);
    return read;
}

}  // namespace bulk
