/*
 * Builds zip archives in memory with every header written by hand. Deflated compresses a part with
 * raw deflate and records its CRC-32 and size. Archive lays out each local header followed by its
 * data, then the central directory, then the end record. Frame produces the XML parts of a small
 * spreadsheet workbook from WorkbookParts, and MinimalWorkbook archives those parts unchanged.
 * WorkbookBomb uses Frame without the sheet and adds a sheet entry whose compressed data is one
 * compressed blank block repeated, with its CRC combined arithmetically instead of computed over
 * the unpacked text.
 */
#include "testsupport/zip_forge.h"

#include <zlib.h>

#include <stdexcept>

namespace qv::test {
namespace {

// Values are written little-endian, low byte first, as zip headers store them.
void Put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Raw deflate of data, ended by a full flush (not final) or by the final block.
std::string RawDeflate(const std::string& data, bool final) {
    z_stream z{};
    // Window bits of -15 select raw deflate with no zlib header or trailer, the form zip method 8
    // stores; level 9 is the strongest compression.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // The bound plus slack lets one deflate call consume all input, and total_out then gives the
    // bytes actually written.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // A full flush ends on a byte boundary and resets the dictionary, so such pieces can be
    // concatenated with others; Z_FINISH instead writes the final block.
    deflate(&z, final ? Z_FINISH : Z_FULL_FLUSH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Entry {
    std::string name;
    std::string compressed;
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
};

std::string Archive(const std::vector<Entry>& entries) {
    std::string out, central;
    for (const Entry& e : entries) {
        // The central header records this offset of the entry's local header.
        const auto offset = static_cast<std::uint32_t>(out.size());
        // Both headers share most fields; the central one adds a version-made-by field in front,
        // and after the extra-field length it adds comment length, disk, attributes and the local
        // offset.
        auto header = [&](std::string& to, bool centralHeader) {
            Put32(to, centralHeader ? 0x02014b50 : 0x04034b50);
            if (centralHeader) Put16(to, 20);
            Put16(to, 20);      // version needed
            Put16(to, 0x0800);  // UTF-8 names
            Put16(to, 8);       // deflated
            Put16(to, 0);
            Put16(to, 0x21);  // 1980-01-01
            Put32(to, e.crc);
            Put32(to, static_cast<std::uint32_t>(e.compressed.size()));
            Put32(to, e.size);
            Put16(to, static_cast<std::uint32_t>(e.name.size()));
            Put16(to, 0);
            if (centralHeader) {
                Put16(to, 0);
                Put16(to, 0);
                Put16(to, 0);
                Put32(to, 0);
                Put32(to, offset);
            }
            to += e.name;
        };
        header(out, false);
        out += e.compressed;
        header(central, true);
    }
    // The end record states where the central directory starts in the archive.
    const auto centralAt = static_cast<std::uint32_t>(out.size());
    out += central;
    // End record: two disk numbers of zero, entry counts for this disk and in total, directory
    // size and offset, and an empty comment.
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<std::uint32_t>(entries.size()));
    Put16(out, static_cast<std::uint32_t>(entries.size()));
    Put32(out, static_cast<std::uint32_t>(central.size()));
    Put32(out, centralAt);
    Put16(out, 0);
    return out;
}

Entry Deflated(const ZipPart& part) {
    Entry e;
    e.name = part.name;
    e.compressed = RawDeflate(part.data, true);
    // The CRC is over the uncompressed data, started from 0.
    e.crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(part.data.data()),
                                             static_cast<uInt>(part.data.size())));
    e.size = static_cast<std::uint32_t>(part.data.size());
    return e;
}

constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// withSheet false leaves out sheet1.xml so the caller can supply its own sheet entry.
std::vector<ZipPart> Frame(const WorkbookParts& p, bool withSheet) {
    const std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    std::vector<ZipPart> parts;
    parts.push_back(
        {"[Content_Types].xml", x + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                                    "content-types\"/>"});
    const std::string sheets =
        p.sheetsXml.empty() ? "<sheet name=\"表1\" sheetId=\"1\" r:id=\"rId1\"/>" : p.sheetsXml;
    parts.push_back({"xl/workbook.xml", x + "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel +
                                            "\"><workbookPr" +
                                            (p.date1904 ? " date1904=\"1\"" : "") + "/><sheets>" +
                                            sheets + "</sheets></workbook>"});
    // The relationships always list sheet2, sharedStrings and styles, even when no such part is
    // included.
    parts.push_back({"xl/_rels/workbook.xml.rels",
                     x +
                         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                         "relationships\">"
                         "<Relationship Id=\"rId1\" Type=\"" +
                         kRel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>" +
                         "<Relationship Id=\"rId2\" Type=\"" + kRel +
                         "/worksheet\" Target=\"worksheets/sheet2.xml\"/>" +
                         "<Relationship Id=\"rId3\" Type=\"" + kRel +
                         "/sharedStrings\" Target=\"sharedStrings.xml\"/>" +
                         "<Relationship Id=\"rId4\" Type=\"" + kRel +
                         "/styles\" Target=\"styles.xml\"/></Relationships>"});
    if (!p.sharedStrings.empty())
        parts.push_back({"xl/sharedStrings.xml",
                         x + "<sst xmlns=\"" + kMain + "\">" + p.sharedStrings + "</sst>"});
    // The styles part is always present, and cellXfs starts with a default xf, so the caller's xf
    // items begin at index 1.
    parts.push_back({"xl/styles.xml", x + "<styleSheet xmlns=\"" + kMain + "\"><numFmts>" +
                                          p.numFmts + "</numFmts><cellXfs><xf numFmtId=\"0\"/>" +
                                          p.cellXfs + "</cellXfs></styleSheet>"});
    if (withSheet)
        parts.push_back({"xl/worksheets/sheet1.xml", x + "<worksheet xmlns=\"" + kMain +
                                                         "\"><sheetData>" + p.sheetData +
                                                         "</sheetData></worksheet>"});
    for (const ZipPart& part : p.extra)
        parts.push_back(part);
    return parts;
}

}  // namespace

std::string ZipArchive(const std::vector<ZipPart>& parts) {
    std::vector<Entry> entries;
    for (const ZipPart& part : parts)
        entries.push_back(Deflated(part));
    return Archive(entries);
}

std::string MinimalWorkbook(const WorkbookParts& parts) {
    return ZipArchive(Frame(parts, true));
}

std::string WorkbookBomb(std::uint64_t unpacked, std::uint32_t declaredSize) {
    WorkbookParts p;
    // The sheet's A1 cell refers to this single shared string by index 0.
    p.sharedStrings = "<si><t>门店编码</t></si>";
    std::vector<Entry> entries;
    for (const ZipPart& part : Frame(p, false))
        entries.push_back(Deflated(part));

    // Blocks after a full flush stand alone: one megabyte of blanks, deflated once, repeated.
    const std::string head = "<?xml version=\"1.0\"?><worksheet xmlns=\"" + std::string(kMain) +
                             "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>";
    const std::string tail = "</sheetData></worksheet>";
    const std::string blanks(1 << 20, ' ');
    // The count rounds down: unpacked 5000000 gives 4 repeats, so 4194304 blank bytes plus head
    // and tail.
    const std::uint64_t repeats = unpacked / blanks.size();
    Entry sheet;
    sheet.name = "xl/worksheets/sheet1.xml";
    // Head and each block end with a full flush, so their concatenation inflates to head, blanks
    // repeated, then tail; only the tail carries the final block.
    sheet.compressed = RawDeflate(head, false);
    const std::string block = RawDeflate(blanks, false);
    // The same compressed block is appended repeats times.
    for (std::uint64_t i = 0; i < repeats; ++i)
        sheet.compressed += block;
    sheet.compressed += RawDeflate(tail, true);
    uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(head.data()), static_cast<uInt>(head.size()));
    const uLong blankCrc =
        crc32(0, reinterpret_cast<const Bytef*>(blanks.data()), static_cast<uInt>(blanks.size()));
    // crc32_combine extends a CRC by a piece of given length and CRC, so the whole text's CRC is
    // built without ever forming it; the loop matches the repeats of the data.
    for (std::uint64_t i = 0; i < repeats; ++i)
        crc = crc32_combine(crc, blankCrc, static_cast<z_off_t>(blanks.size()));
    crc = crc32_combine(
        crc, crc32(0, reinterpret_cast<const Bytef*>(tail.data()), static_cast<uInt>(tail.size())),
        static_cast<z_off_t>(tail.size()));
    sheet.crc = static_cast<std::uint32_t>(crc);
    const std::uint64_t size = head.size() + repeats * blanks.size() + tail.size();
    // A zero declaredSize keeps the true size.
    sheet.size = declaredSize ? declaredSize : static_cast<std::uint32_t>(size);
    entries.push_back(std::move(sheet));
    // The compressed-size field is the true length of the repeated data; only the uncompressed
    // size may be overridden.
    return Archive(entries);
}

}  // namespace qv::test
