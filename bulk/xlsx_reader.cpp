/*
 * Reads the first visible worksheet of an xlsx workbook, given as zip bytes in memory, into a
 * SheetTable of header, rows, cell kinds and sheet row numbers. Archive opens the bytes with
 * libzip and streams each part against one shared unpack budget; XmlParser wraps expat and
 * forwards element and text events to an XmlPart subclass, one per part kind. ReadWorkbook needs a
 * fixed order: workbook.xml, its relations, shared strings and styles come first, because the
 * sheet's parser holds references to their results. A sheet whose stated size exceeds
 * limits.apartFrom may be split by RowsApart into pieces of whole rows parsed on worker threads;
 * if that gives up, the budget is restored and the sheet is read again in one pass. Every stop
 * travels as a Refusal exception and ends up as read.error.
 */
#include "bulk/xlsx_reader.h"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace bulk {
namespace {

constexpr const char* kBroken = "不是有效的 Excel 工作簿（压缩包已损坏或不完整）";
// Size of each unpack read and of each expat buffer request; XmlParser::Parse also slices text by
// it.
constexpr std::size_t kChunk = 64 * 1024;

// A reason to stop reading, carried out of expat's callbacks and libzip's loops.
struct Refusal {
    // Shown as the read's error; RowsApart throws one with an empty message only to leave Stream,
    // and catches it itself.
    std::string message;
};

std::string TooLarge(const WorkbookLimits& limits) {
    // The limit is printed in whole MiB, truncated by the shift: a limit of 100 MiB plus one byte
    // prints as 100.
    return "工作簿解压后超过 " + std::to_string(limits.maxUnpacked >> 20) + " MiB，不予读取";
}

// The archive and what may still be unpacked from it.
class Archive {
public:
    // The buffer source is made with freep 0, so libzip does not own the bytes and they must
    // outlive this Archive. If zip_open fails, the source is freed here; on success the zip owns
    // it and zip_discard frees it. On failure zip_ stays null, Open() is false and Locate returns
    // -1 for every name.
    Archive(std::string_view bytes, const WorkbookLimits& limits) : limits_(limits) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        if (source) {
            zip_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
            if (!zip_) zip_source_free(source);
        }
        zip_error_fini(&error);
        // One budget for the whole archive: every part streamed takes from it, so the sum of all
        // unpacked parts is bounded, not each part alone.
        budget_ = limits.maxUnpacked;
    }
    ~Archive() {
        if (zip_) zip_discard(zip_);
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    bool Open() const { return zip_ != nullptr; }
    // Lookup ignores case (ZIP_FL_NOCASE), so a part named in other letter case is still found.
    bool Has(const std::string& name) const { return Locate(name) >= 0; }

    // What the archive says the part unpacks to (it may lie); 0 when it does not say.
    std::uint64_t StatedSize(const std::string& name) const {
        // Only used to choose how to read the sheet, never as a limit.
        const zip_int64_t index = Locate(name);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (index < 0 || zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
            !(stat.valid & ZIP_STAT_SIZE))
            return 0;
        return stat.size;
    }
    // What may still be unpacked: kept before a read that may be done again another way.
    std::uint64_t Budget() const { return budget_; }
    // Restores a value saved with Budget(), so bytes spent on an abandoned attempt are not charged
    // a second time when the same part is streamed again.
    void SetBudget(std::uint64_t budget) { budget_ = budget; }

    // Feeds the part's bytes to sink as they unpack, into the buffer that buffer(size) gives;
    // throws Refusal when the archive is broken or the part would take more than is left.
    void Stream(const std::string& name, const std::function<char*(std::size_t)>& buffer,
                const std::function<void(std::size_t)>& sink) {
        // Each turn asks buffer for kChunk bytes, lets zip_fread fill them, then tells sink how
        // many arrived (possibly fewer). The last turn asks for a buffer and reads 0 bytes, and
        // sink is not called for it.
        const zip_int64_t index = Locate(name);
        if (index < 0) throw Refusal{"工作簿缺少 " + name};
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
            throw Refusal{kBroken};
        // A stated size over the budget is refused before anything unpacks; a part that states no
        // size is checked only as it unpacks.
        if ((stat.valid & ZIP_STAT_SIZE) && stat.size > budget_) throw Refusal{TooLarge(limits_)};
        // zip_fclose runs on every exit, including when sink throws a Refusal out of the loop.
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
            zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0), &zip_fclose);
        if (!file) throw Refusal{kBroken};
        for (;;) {
            char* into = buffer(kChunk);
            const zip_int64_t got = zip_fread(file.get(), into, kChunk);
            if (got < 0) throw Refusal{kBroken};
            if (got == 0) break;
            // A size in the archive can lie: what actually unpacks is counted.
            if (static_cast<std::uint64_t>(got) > budget_) throw Refusal{TooLarge(limits_)};
            budget_ -= static_cast<std::uint64_t>(got);
            sink(static_cast<std::size_t>(got));
        }
    }

private:
    // -1 both when the archive did not open and when the name is absent.
    zip_int64_t Locate(const std::string& name) const {
        return zip_ ? zip_name_locate(zip_, name.c_str(), ZIP_FL_NOCASE) : -1;
    }

    // Held by reference and used only for the limit message, so the WorkbookLimits must outlive
    // the Archive.
    const WorkbookLimits& limits_;
    zip_t* zip_ = nullptr;
    std::uint64_t budget_ = 0;
};

// An element's name without its namespace prefix: x:row and row alike.
std::string_view Local(const char* name) {
    // The parser is created without namespace processing, so names arrive with whatever prefix the
    // part wrote; the prefix is dropped and never checked against a namespace.
    std::string_view n(name);
    const std::size_t colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// attributes is expat's null-terminated list of name/value pairs; the first pair whose local name
// matches wins, and nullptr means absent.
const char* Attribute(const char** attributes, std::string_view name) {
    for (const char** a = attributes; *a; a += 2)
        if (Local(a[0]) == name) return a[1];
    return nullptr;
}

// One XML part, parsed as it unpacks.
class XmlPart {
public:
    // Start and End receive local names; Text can arrive in several pieces for one run of text, so
    // implementations append.
    virtual ~XmlPart() = default;
    virtual void Start(std::string_view name, const char** attributes) = 0;
    virtual void End(std::string_view name) = 0;
    virtual void Text(std::string_view) {}
};

// One expat parser for a part, fed in pieces; a DOCTYPE or entity declaration is refused.
class XmlParser {
public:
    // The parser's user data is this object's address; each static callback casts it back to reach
    // part_ and the refusal state.
    XmlParser(std::string name, XmlPart& part)
        : name_(std::move(name)),
          part_(&part),
          parser_(XML_ParserCreate(nullptr), &XML_ParserFree) {
        if (!parser_) throw Refusal{"内存不足"};
        XML_Parser parser = parser_.get();
        XML_SetUserData(parser, this);
        // No document type at all: entities are never declared, so never expanded.
        XML_SetStartDoctypeDeclHandler(
            parser, +[](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
                // Refusing on any DOCTYPE start means no entity declaration is ever honoured,
                // whatever the part contains.
                static_cast<XmlParser*>(data)->Refuse(Refusal{kDoctype});
            });
        XML_SetEntityDeclHandler(
            parser, +[](void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                        const XML_Char*, const XML_Char*, const XML_Char*) {
                static_cast<XmlParser*>(data)->Refuse(Refusal{kDoctype});
            });
        XML_SetXmlDeclHandler(
            parser, +[](void* data, const XML_Char*, const XML_Char* encoding, int) {
                // Kept only when the declaration names an encoding; RowsApart reads it to decide
                // whether pieces may be parsed alone.
                if (encoding) static_cast<XmlParser*>(data)->encoding_ = encoding;
            });
        XML_SetElementHandler(
            parser,
            +[](void* data, const XML_Char* element, const XML_Char** attributes) {
                auto* self = static_cast<XmlParser*>(data);
                // Exceptions cannot cross expat's C frames, so a Refusal from a part is caught
                // here, stored and the parser stopped; the next ParseBuffer or Finish then fails
                // and Failed() hands back the stored refusal.
                try {
                    self->part_->Start(Local(element), attributes);
                } catch (Refusal& r) {
                    self->Refuse(std::move(r));
                }
            },
            +[](void* data, const XML_Char* element) {
                auto* self = static_cast<XmlParser*>(data);
                try {
                    self->part_->End(Local(element));
                } catch (Refusal& r) {
                    self->Refuse(std::move(r));
                }
            });
        XML_SetCharacterDataHandler(
            parser, +[](void* data, const XML_Char* text, int length) {
                // No try here: the Text overrides shown only append to strings.
                static_cast<XmlParser*>(data)->part_->Text(
                    std::string_view(text, static_cast<std::size_t>(length)));
            });
    }

    // Where the next size bytes go before ParseBuffer(size).
    char* Buffer(std::size_t size) {
        // XML_GetBuffer gives expat's own buffer of at least size bytes, so unpacked data needs no
        // extra copy; null means expat cannot give one, and Failed() explains why.
        void* into = XML_GetBuffer(parser_.get(), static_cast<int>(size));
        if (!into) throw Failed();
        return static_cast<char*>(into);
    }
    void ParseBuffer(std::size_t size) {
        // isFinal is false, as more pieces may follow; only Finish ends the document.
        if (XML_ParseBuffer(parser_.get(), static_cast<int>(size), XML_FALSE) != XML_STATUS_OK)
            throw Failed();
    }
    void Parse(std::string_view text) {
        // Copies through expat's buffer in kChunk slices, so a long string never goes through one
        // int length: 150 KiB goes as 64, 64 and 22 KiB.
        for (std::size_t at = 0; at < text.size(); at += kChunk) {
            const std::size_t size = std::min(kChunk, text.size() - at);
            std::memcpy(Buffer(size), text.data() + at, size);
            ParseBuffer(size);
        }
    }
    void Finish() {
        // An empty final call lets expat report what is still open, such as an unclosed element at
        // the end.
        if (XML_Parse(parser_.get(), nullptr, 0, XML_TRUE) != XML_STATUS_OK) throw Failed();
    }
    // The encoding the XML declaration names; empty when it names none.
    const std::string& Encoding() const { return encoding_; }

private:
    static constexpr const char* kDoctype = "工作簿的 XML 含有 DOCTYPE 或实体声明，不予读取";

    // The first refusal is kept, as expat may still deliver a few events after being stopped and
    // those must not replace the reason.
    void Refuse(Refusal refusal) {
        if (!refusal_) refusal_ = std::move(refusal);
        XML_StopParser(parser_.get(), XML_FALSE);
    }
    // Returns, not throws, so callers write throw Failed(); without a stored refusal the message
    // gives expat's current line.
    Refusal Failed() const {
        if (refusal_) return *refusal_;
        return Refusal{"工作簿的 " + name_ + " 不是有效的 XML（第 " +
                       std::to_string(XML_GetCurrentLineNumber(parser_.get())) + " 行）"};
    }

    std::string name_;
    XmlPart* part_;
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser_;
    std::optional<Refusal> refusal_;
    std::string encoding_;
};

// A Refusal from any event comes out of ParseBuffer inside the sink, passes through Stream and
// reaches the caller; Finish then checks the part closes properly.
void ParsePart(Archive& archive, const std::string& name, XmlPart& part) {
    XmlParser parser(name, part);
    // Unpacked straight into expat's own buffer.
    archive.Stream(
        name, [&](std::size_t size) { return parser.Buffer(size); },
        [&](std::size_t size) { parser.ParseBuffer(size); });
    parser.Finish();
}

// OOXML writes characters XML cannot carry as _xHHHH_.
std::string Unescaped(std::string text) {
    // Text without "_x" is returned untouched, with no copy into a new string.
    if (text.find("_x") == std::string::npos) return text;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned code = 0;
        // An escape is seven characters, "_x", four hex digits and "_", so position i + 6 must be
        // the closing underscore.
        if (text.compare(i, 2, "_x") == 0 && i + 7 <= text.size() && text[i + 6] == '_') {
            const char* first = text.data() + i + 2;
            // Exactly four hex digits of either case are needed (end == first + 4); anything
            // shorter or non-hex is copied as written.
            const auto [end, ec] = std::from_chars(first, first + 4, code, 16);
            // A lone surrogate stays as written: it is no character of its own.
            if (ec == std::errc() && end == first + 4 && (code < 0xD800 || code > 0xDFFF)) {
                // Encoded as UTF-8: "_x000D_" gives the single byte 0x0D, and "_x00E9_" gives 0xC0
                // | 3 = 0xC3 then 0x80 | 0x29 = 0xA9.
                if (code < 0x80) {
                    out += static_cast<char>(code);
                } else if (code < 0x800) {
                    out += static_cast<char>(0xC0 | (code >> 6));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                } else {
                    out += static_cast<char>(0xE0 | (code >> 12));
                    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                }
                // With the loop's own ++i, all seven characters of the escape are passed.
                i += 6;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// relation is the sheet's relation id, looked up in the workbook's relations to find its part.
struct SheetEntry {
    std::string name;
    std::string relation;
    bool visible = true;
};

class WorkbookPart : public XmlPart {
public:
    std::vector<SheetEntry> sheets;
    bool date1904 = false;

    void Start(std::string_view name, const char** attributes) override {
        // Only "1" or "true" select the 1904 system; any other value, or no attribute, leaves the
        // 1900 system.
        if (name == "workbookPr") {
            const char* flag = Attribute(attributes, "date1904");
            date1904 = flag && (std::string_view(flag) == "1" || std::string_view(flag) == "true");
        } else if (name == "sheet") {
            SheetEntry entry;
            if (const char* n = Attribute(attributes, "name")) entry.name = n;
            // Matched by local name, so r:id is found whatever prefix the workbook uses.
            if (const char* id = Attribute(attributes, "id")) entry.relation = id;
            const char* state = Attribute(attributes, "state");
            // Only a missing state or "visible" counts as visible; "hidden" and any other state do
            // not.
            entry.visible = !state || std::string_view(state) == "visible";
            sheets.push_back(std::move(entry));
        }
    }
    void End(std::string_view) override {}
};

class RelationsPart : public XmlPart {
public:
    struct Relation {
        std::string target;
        std::string type;
    };
    // Keyed by Id: a later duplicate Id replaces the earlier one, and scans over the map go in Id
    // order.
    std::map<std::string, Relation> byId;

    void Start(std::string_view name, const char** attributes) override {
        if (name != "Relationship") return;
        const char* id = Attribute(attributes, "Id");
        const char* target = Attribute(attributes, "Target");
        const char* type = Attribute(attributes, "Type");
        // Relations without Id or Target are dropped; a missing Type is kept as empty, which no
        // type tail matches.
        if (id && target) byId[id] = {target, type ? type : ""};
    }
    void End(std::string_view) override {}
};

// A part's name inside the archive from a target relative to xl/.
std::string PartName(const std::string& target) {
    // A leading slash means the archive root: "/xl/worksheets/sheet1.xml" becomes
    // "xl/worksheets/sheet1.xml".
    if (!target.empty() && target.front() == '/') return target.substr(1);
    std::string name = "xl/" + target;
    // Each "/../" removes itself and the segment before it: "xl/worksheets/../sheet.xml" becomes
    // "xl/sheet.xml", and "xl/../media/a.xml" becomes "media/a.xml" when no slash precedes the
    // removed segment.
    for (std::size_t up; (up = name.find("/../")) != std::string::npos;) {
        const std::size_t parent = name.rfind('/', up == 0 ? 0 : up - 1);
        name.erase(parent == std::string::npos ? 0 : parent + 1,
                   up + 4 - (parent == std::string::npos ? 0 : parent + 1));
    }
    return name;
}

enum class DateStyle { kNone, kDate, kTime, kDateTime };

// Maps the built-in numFmtId values this code treats as date, time or both; any other id,
// including 0 (what an xf naming no format gets), is kNone.
DateStyle BuiltInDateStyle(int id) {
    if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || id == 36 || (id >= 50 && id <= 54) ||
        id == 57 || id == 58)
        return DateStyle::kDate;
    if (id == 22) return DateStyle::kDateTime;
    if ((id >= 18 && id <= 21) || (id >= 32 && id <= 35) || (id >= 45 && id <= 47) || id == 55 ||
        id == 56)
        return DateStyle::kTime;
    return DateStyle::kNone;
}

// A custom format's first section without its quoted text, escapes and [colour] parts.
DateStyle CustomDateStyle(std::string_view code) {
    // Letters are compared lowercased, and the scan stops at the first ';', so only the first
    // section decides.
    bool date = false, time = false, month = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(code[i])));
        if (c == ';') break;
        if (c == '"') {
            const std::size_t close = code.find('"', i + 1);
            if (close == std::string_view::npos) break;
            i = close;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else if (c == '[') {
            const std::size_t close = code.find(']', i + 1);
            if (close == std::string_view::npos) break;
            const std::string_view inside = code.substr(i + 1, close - i - 1);
            // Elapsed hours, minutes or seconds: [h]:mm:ss.
            if (!inside.empty() &&
                std::string_view("hHmMsS").find(inside[0]) != std::string_view::npos)
                time = true;
            i = close;
        } else if (c == 'y' || c == 'd') {
            date = true;
        } else if (c == 'h' || c == 's') {
            time = true;
        } else if (c == 'm') {
            month = true;
        }
    }
    // m is minutes beside hours or seconds, the month otherwise.
    if (month && !time) date = true;
    if (date && time) return DateStyle::kDateTime;
    if (date) return DateStyle::kDate;
    if (time) return DateStyle::kTime;
    return DateStyle::kNone;
}

class StylesPart : public XmlPart {
public:
    // Indexed by an xf's position inside cellXfs, which is what a cell's s attribute counts.
    std::vector<DateStyle> styleOfXf;

    void Start(std::string_view name, const char** attributes) override {
        if (name == "numFmt") {
            const char* id = Attribute(attributes, "numFmtId");
            const char* code = Attribute(attributes, "formatCode");
            // A custom code is only found by xf elements that come after it in the part; atoi
            // turns a non-numeric id into 0.
            if (id && code) custom_[std::atoi(id)] = CustomDateStyle(code);
        } else if (name == "cellXfs") {
            // xf elements also sit under other lists; only those inside cellXfs are collected, as
            // those are the ones cells index.
            inCellXfs_ = true;
        } else if (name == "xf" && inCellXfs_) {
            const char* id = Attribute(attributes, "numFmtId");
            const int format = id ? std::atoi(id) : 0;
            const auto found = custom_.find(format);
            // A custom definition takes precedence over the built-in meaning of the same id.
            styleOfXf.push_back(found != custom_.end() ? found->second : BuiltInDateStyle(format));
        }
    }
    void End(std::string_view name) override {
        if (name == "cellXfs") inCellXfs_ = false;
    }

private:
    std::map<int, DateStyle> custom_;
    bool inCellXfs_ = false;
};

// Shared strings: each <si>'s text runs, without the phonetic guides (<rPh>) beside them.
class SharedStringsPart : public XmlPart {
public:
    // Indexed by the order of <si> items; sheet cells of type s store an index into this list.
    std::vector<std::string> strings;

    void Start(std::string_view name, const char**) override {
        if (name == "si") {
            // All <t> runs of one item, rich text included, join into one string.
            inItem_ = true;
            current_.clear();
        } else if (name == "rPh") {
            // A counter rather than a flag, so nested rPh are tolerated; a <t> inside any of them
            // is ignored.
            ++phonetic_;
        } else if (name == "t" && inItem_ && phonetic_ == 0) {
            inText_ = true;
        }
    }
    void End(std::string_view name) override {
        if (name == "si") {
            // Escapes are decoded once, on the item's joined text.
            strings.push_back(Unescaped(std::move(current_)));
            current_.clear();
            inItem_ = false;
        } else if (name == "rPh") {
            --phonetic_;
        } else if (name == "t") {
            inText_ = false;
        }
    }
    void Text(std::string_view text) override {
        if (inText_) current_ += text;
    }

private:
    std::string current_;
    bool inItem_ = false;
    bool inText_ = false;
    int phonetic_ = 0;
};

// Days since 1970-01-01 as a civil date (proleptic Gregorian).
void CivilFromDays(long long days, long long& y, unsigned& m, unsigned& d) {
    // The day count is shifted to an era starting on a 1 March, so a leap day falls last in its
    // year; eras are 146097 days, and negative counts are floored into the earlier era. Trace for
    // 0: days 719468, era 4, doe 135080, yoe 369, y 1969, doy 306, mp 10, d 1, m 1, and y becomes
    // 1970 since m <= 2.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// An Excel serial as text in its date system; nothing for a serial no date has.
std::optional<std::string> SerialText(double serial, DateStyle style, bool date1904) {
    // Non-finite, negative and too-large serials yield nothing, and the caller then shows the
    // plain number.
    if (!std::isfinite(serial) || serial < 0 || serial > 2958466) return std::nullopt;
    // Rounded to whole seconds first, so a fraction just below a day carries into the next day at
    // 00:00:00. Example: 45000.5 gives 3888043200 seconds, day 45000, second 43200, time 12:00:00.
    const long long seconds = std::llround(serial * 86400.0);
    long long day = seconds / 86400;
    const long long second = seconds % 86400;
    // A serial's year has four digits (1899 to 9999): written digit by digit, as a list of
    // 100,000 dates takes long with a formatted print.
    char date[10];
    const auto put = [](char* at, long long value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            at[i] = static_cast<char>('0' + value % 10);
    };
    // Serial 60 is written as a literal because CivilFromDays has no such day to return.
    if (!date1904 && day == 60) {
        // Excel's 1900-02-29, which the calendar never had.
        std::memcpy(date, "1900-02-29", 10);
    } else {
        // Serial 0 is 1899-12-31 (1900 system, before its leap day) or 1904-01-01.
        long long since1970;
        if (date1904)
            since1970 = day - 24107;
        else
            since1970 = day < 60 ? day - 25568 : day - 25569;
        long long y;
        unsigned m, d;
        CivilFromDays(since1970, y, m, d);
        // put writes exactly the given number of digits, zero-padded from the right end.
        put(date, y, 4);
        date[4] = '-';
        put(date + 5, m, 2);
        date[7] = '-';
        put(date + 8, d, 2);
    }
    // The time is built for every style, as kDateTime needs both parts.
    char time[8];
    put(time, second / 3600, 2);
    time[2] = ':';
    put(time + 3, second / 60 % 60, 2);
    time[5] = ':';
    put(time + 6, second % 60, 2);
    if (style == DateStyle::kDate) return std::string(date, 10);
    if (style == DateStyle::kTime) return std::string(time, 8);
    std::string both(date, 10);
    both += ' ';
    both.append(time, 8);
    return both;
}

// A number as typed: whole numbers without point or exponent, others as the shortest decimal
// that reads back as the same double.
std::string NumberText(double value) {
    // Also catches -0.0, which to_chars would print as "-0".
    if (value == 0) return "0";
    // Without a precision, to_chars gives the shortest fixed form that reads back exactly: 3.0
    // gives "3", 0.1 gives "0.1", 1e20 gives twenty-one digits; no double's form comes near 400
    // characters.
    std::array<char, 400> text;
    const auto [end, ec] =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // Fallback if to_chars ever fails: to_string's six-decimal form.
    if (ec != std::errc()) return std::to_string(value);
    return std::string(text.data(), end);
}

std::optional<double> ParseNumber(const std::string& text) {
    double value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars accepts neither leading spaces nor '+', so they are skipped here; characters
    // after the number are not checked, as only end == first is refused.
    while (first < last && *first == ' ')
        ++first;
    if (first < last && *first == '+') ++first;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end == first) return std::nullopt;
    return value;
}

// A cell reference's column (A1 → 0); -1 when it has none.
long long ColumnOf(std::string_view reference) {
    // Letters count in base 26 with A as 1: "A1" gives 0, "Z" 25, "AA" 26, "AB7" 27; the row
    // digits after the letters are ignored.
    long long column = 0;
    std::size_t i = 0;
    for (; i < reference.size() && std::isalpha(static_cast<unsigned char>(reference[i])); ++i) {
        column = column * 26 + (std::toupper(static_cast<unsigned char>(reference[i])) - 'A' + 1);
        // Stops a long run of letters from growing the count without bound.
        if (column > 1 << 20) return -1;
    }
    return i == 0 ? -1 : column - 1;
}

// Turns a sheet's elements into rows: a cell's pieces gather between <c> and </c>, EndCell
// converts them and places the text at its column, and EndRow keeps the row unless it is blank.
// The first kept row becomes the header unless rowsOnly, which starts headerSeen_ true so every
// row is a data row. out_, the strings and the styles are references and must outlive the part.
class SheetPart : public XmlPart {
public:
    // rowsOnly: a piece of the sheet's rows, every non-blank row kept (the header among them);
    // a row without its number is refused, as only the whole sheet can count it.
    SheetPart(const WorkbookLimits& limits, const std::vector<std::string>& strings,
              const std::vector<DateStyle>& styles, bool date1904, SheetTable& out,
              bool rowsOnly = false)
        : limits_(limits),
          strings_(strings),
          styles_(styles),
          date1904_(date1904),
          out_(out),
          rowsOnly_(rowsOnly),
          headerSeen_(rowsOnly) {}

    void Start(std::string_view name, const char** attributes) override {
        if (name == "row") {
            const char* r = Attribute(attributes, "r");
            if (!r && rowsOnly_) throw Refusal{"工作表的行没有行号"};
            // A row with no number follows the previous one; atoll gives 0 for a value that is not
            // a number.
            rowNumber_ = r ? std::atoll(r) : rowNumber_ + 1;
            cells_.clear();
            kinds_.clear();
            // Cells without a usable reference fill from column A again in each row.
            nextColumn_ = 0;
        } else if (name == "c") {
            // Every cell passes here: its attributes are looked at once, not once per name.
            const char* r = nullptr;
            const char* t = nullptr;
            const char* s = nullptr;
            for (const char** a = attributes; *a; a += 2) {
                const std::string_view local = Local(a[0]);
                // Only the one-letter names r, t and s matter, so longer attribute names are
                // passed over at once.
                if (local.size() != 1) continue;
                if (local[0] == 'r') r = a[1];
                if (local[0] == 't') t = a[1];
                if (local[0] == 's') s = a[1];
            }
            const long long column = r ? ColumnOf(r) : -1;
            // A cell with no usable reference goes right after the previous one: after B1 it takes
            // column index 2.
            column_ = column >= 0 ? column : nextColumn_;
            nextColumn_ = column_ + 1;
            // A cell that names no type is a number.
            type_ = t ? t : "n";
            const long long style = s ? std::atoll(s) : 0;
            // A negative or out-of-range style index, or no styles part at all, means no date
            // format.
            dateStyle_ = style >= 0 && static_cast<std::size_t>(style) < styles_.size()
                             ? styles_[static_cast<std::size_t>(style)]
                             : DateStyle::kNone;
            value_.clear();
            inlineText_.clear();
        } else if (name == "v") {
            inValue_ = true;
        } else if (name == "is") {
            inInline_ = true;
        } else if (name == "rPh") {
            ++phonetic_;
        } else if (name == "t" && inInline_ && phonetic_ == 0) {
            inText_ = true;
        }
    }

    void End(std::string_view name) override {
        if (name == "v") {
            inValue_ = false;
        } else if (name == "t") {
            inText_ = false;
        } else if (name == "rPh") {
            --phonetic_;
        } else if (name == "is") {
            inInline_ = false;
        } else if (name == "c") {
            EndCell();
        } else if (name == "row") {
            EndRow();
        }
    }

    void Text(std::string_view text) override {
        // Text can come in several pieces, so both buffers append.
        if (inValue_) value_ += text;
        if (inText_) inlineText_ += text;
    }

private:
    void EndCell() {
        std::string text;
        CellKind kind = CellKind::kText;
        if (type_ == "s") {
            // The stored value is a position in the shared strings; one that does not parse or is
            // out of range is refused with the cell's reference.
            const std::optional<double> index = ParseNumber(value_);
            if (!index || *index < 0 || *index >= static_cast<double>(strings_.size()))
                throw Refusal{"工作表引用了不存在的共享字符串（单元格 " +
                              ColumnLetters(static_cast<std::size_t>(column_)) +
                              std::to_string(rowNumber_) + "）"};
            text = strings_[static_cast<std::size_t>(*index)];
        } else if (type_ == "inlineStr") {
            text = Unescaped(inlineText_);
        } else if (type_ == "str") {
            text = Unescaped(value_);
        } else if (type_ == "b") {
            // "1" or "true" is TRUE and any other value FALSE; an empty value leaves an empty text
            // cell, which is then dropped.
            text = value_ == "1" || value_ == "true" ? "TRUE" : "FALSE";
            kind = value_.empty() ? CellKind::kText : CellKind::kBoolean;
            if (value_.empty()) text.clear();
        } else if (type_ == "e") {
            // Error cells keep their code and are stored even when it is empty.
            text = value_;
            kind = CellKind::kError;
        } else if (type_ == "d") {
            // An ISO date-time is cut to its first 19 characters, the T becomes a space, and a
            // midnight time is dropped, leaving only the date.
            text = value_.substr(0, 19);
            if (text.size() > 10 && text[10] == 'T') text[10] = ' ';
            if (text.size() == 19 && text.compare(11, 8, "00:00:00") == 0) text.resize(10);
            kind = text.empty() ? CellKind::kText : CellKind::kDate;
        } else if (!value_.empty()) {
            const std::optional<double> number = ParseNumber(value_);
            if (!number) {
                text = value_;
            } else if (std::optional<std::string> date =
                           dateStyle_ == DateStyle::kNone
                               ? std::nullopt
                               : SerialText(*number, dateStyle_, date1904_)) {
                text = *date;
                kind = CellKind::kDate;
            } else {
                text = NumberText(*number);
                kind = CellKind::kNumber;
            }
        }
        // Empty results other than errors are never stored, so blank cells do not widen a row.
        if (text.empty() && kind != CellKind::kError) return;
        // The column limit applies only to stored cells: an empty cell far to the right is no
        // refusal.
        if (static_cast<std::size_t>(column_) >= limits_.maxColumns)
            throw Refusal{"工作表超过 " + std::to_string(limits_.maxColumns) + " 列，不予读取"};
        const std::size_t at = static_cast<std::size_t>(column_);
        if (cells_.size() <= at) {
            // Gaps before the new column are filled with empty text cells.
            cells_.resize(at + 1);
            kinds_.resize(at + 1, CellKind::kText);
        }
        cells_[at] = std::move(text);
        kinds_[at] = kind;
    }

    // A row is blank when every cell is only spaces or tabs and none is an error; blank rows are
    // dropped whole, and lines keeps each kept row's sheet number.
    void EndRow() {
        bool blank = true;
        for (std::size_t c = 0; c < cells_.size() && blank; ++c)
            blank = kinds_[c] != CellKind::kError &&
                    cells_[c].find_first_not_of(" \t") == std::string::npos;
        if (blank) return;
        // The first kept row becomes the header and does not count against maxRows.
        if (!headerSeen_) {
            out_.table.header = std::move(cells_);
            headerSeen_ = true;
        } else {
            // Checked before adding, so exactly maxRows data rows may be kept.
            if (out_.table.rows.size() >= limits_.maxRows)
                throw Refusal{"工作表超过 " + std::to_string(limits_.maxRows) + " 行，不予读取"};
            out_.table.rows.push_back(std::move(cells_));
            out_.kinds.push_back(std::move(kinds_));
            // The sheet's row number, clamped to 1 << 30 so it fits an int.
            out_.table.lines.push_back(static_cast<int>(std::min<long long>(rowNumber_, 1 << 30)));
        }
        cells_.clear();
        kinds_.clear();
    }

    const WorkbookLimits& limits_;
    const std::vector<std::string>& strings_;
    const std::vector<DateStyle>& styles_;
    const bool date1904_;
    SheetTable& out_;
    const bool rowsOnly_;

    // Starts true when rowsOnly, so each kept row goes to rows and the caller chooses the header.
    bool headerSeen_;
    long long rowNumber_ = 0;
    long long column_ = 0;
    long long nextColumn_ = 0;
    std::string type_;
    DateStyle dateStyle_ = DateStyle::kNone;
    std::string value_;
    std::string inlineText_;
    bool inValue_ = false;
    bool inInline_ = false;
    bool inText_ = false;
    // Counts open rPh elements; text inside any of them is not collected.
    int phonetic_ = 0;
    std::vector<std::string> cells_;
    std::vector<CellKind> kinds_;
};

// A large sheet's rows parsed in pieces on other threads while it unpacks. The sheet's own
// parser takes what surrounds <sheetData>; each piece of whole rows between is parsed alone by
// a parser of its own, inside <sheetData> and </sheetData>. As every piece must be
// well-formed alone, so is what they make together. Anything doubtful (a refusal, a row
// without its number, an encoding other than UTF-8) gives up: the caller then reads the sheet
// the ordinary way, which says what is wrong as it always has.
class RowsApart {
public:
    RowsApart(const WorkbookLimits& limits, const std::vector<std::string>& strings,
              const std::vector<DateStyle>& styles, bool date1904)
        : limits_(limits), strings_(strings), styles_(styles), date1904_(date1904) {}
    // Workers keep a pointer to this object, so they are stopped and joined even when Read
    // returned early.
    ~RowsApart() { Stop(); }
    RowsApart(const RowsApart&) = delete;
    RowsApart& operator=(const RowsApart&) = delete;

    // The sheet's table in out; false when the caller must read it the ordinary way.
    bool Read(Archive& archive, const std::string& name, SheetTable& out) {
        // rowsOnly, so rows outside <sheetData> land in outer_ as rows and need their numbers.
        SheetPart outer(limits_, strings_, styles_, date1904_, outer_, true);
        XmlParser parser(name, outer);
        // Points at a local of this call; Advance uses it only while Read runs.
        outerParser_ = &parser;
        try {
            std::size_t asked = 0;
            archive.Stream(
                name,
                [&](std::size_t size) {
                    // pending_ grows by the asked size and zip_fread writes into its tail.
                    asked = size;
                    pending_.resize(pending_.size() + size);
                    return pending_.data() + pending_.size() - size;
                },
                [&](std::size_t got) {
                    // Shrinks back by what did not arrive: asked 64 KiB, got 10 KiB, so 54 KiB are
                    // removed.
                    pending_.resize(pending_.size() - asked + got);
                    // The empty Refusal only leaves Stream; the catch below turns it into false.
                    if (!Advance()) throw Refusal{};
                });
            // The stream ended before </sheetData> was seen, so the rows were never handed on
            // whole.
            if (phase_ != Phase::kTail) return false;
            // Checks what followed </sheetData> closes the document properly.
            parser.Finish();
        } catch (const Refusal&) {
            return false;
        }
        // Waits for every queued piece; a failure in any piece gives up.
        Stop();
        if (failed_) return false;
        // The rows before <sheetData>, the pieces in order, then the rows after it; the first
        // is the header.
        bool header = false;
        // Moves rows into out in sheet order; the first row taken, wherever it comes from, becomes
        // the header, and passing maxRows gives up so the ordinary read reports the limit.
        const auto take = [&](SheetTable& from, std::size_t begin, std::size_t end) {
            for (std::size_t r = begin; r < end; ++r) {
                if (!header) {
                    out.table.header = std::move(from.table.rows[r]);
                    header = true;
                } else if (out.table.rows.size() >= limits_.maxRows) {
                    return false;
                } else {
                    out.table.rows.push_back(std::move(from.table.rows[r]));
                    out.kinds.push_back(std::move(from.kinds[r]));
                    out.table.lines.push_back(from.table.lines[r]);
                }
            }
            return true;
        };
        if (!take(outer_, 0, outerBefore_)) return false;
        for (SheetTable& piece : results_)
            if (!take(piece, 0, piece.table.rows.size())) return false;
        return take(outer_, outerBefore_, outer_.table.rows.size());
    }

private:
    enum class Phase { kProlog, kRows, kTail };
    enum class Lexed { kIncomplete, kSkipped, kStart, kEmpty, kEnd, kOther };

    // What starts at pending_[at] ('<'), and where it ends.
    Lexed Lex(std::size_t at, std::size_t& end, std::string_view& tag) const {
        const std::string_view text(pending_);
        const auto skipTo = [&](std::size_t from, std::string_view close) {
            const std::size_t found = text.find(close, from);
            if (found == std::string_view::npos) return Lexed::kIncomplete;
            end = found + close.size();
            return Lexed::kSkipped;
        };
        if (at + 1 >= text.size()) return Lexed::kIncomplete;
        const char next = text[at + 1];
        if (next == '!') {
            const std::string_view rest = text.substr(at, 9);
            if (rest.starts_with("<!--")) return skipTo(at + 4, "-->");
            if (rest.starts_with("<![CDATA[")) return skipTo(at + 9, "]]>");
            // A buffer ending in a start such as "<![CD" waits for more bytes instead of being
            // taken as something else.
            if (std::string_view("<![CDATA[").starts_with(rest) ||
                std::string_view("<!--").starts_with(rest))
                return Lexed::kIncomplete;
            return Lexed::kOther;
        }
        if (next == '?') return skipTo(at + 2, "?>");
        char quote = 0;
        for (std::size_t i = at + 1; i < text.size(); ++i) {
            const char c = text[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                end = i + 1;
                if (next == '/') return Lexed::kEnd;
                // The name runs up to a space, '/' or '>'; a '/' just before '>' marks an empty
                // element.
                const std::size_t nameEnd = text.find_first_of(" \t\r\n/>", at + 1);
                tag = text.substr(at + 1, nameEnd - at - 1);
                return text[i - 1] == '/' ? Lexed::kEmpty : Lexed::kStart;
            }
        }
        return Lexed::kIncomplete;
    }

    // The prefix is ignored, as Local does for the parser.
    static bool IsSheetData(std::string_view tag) {
        const std::size_t colon = tag.rfind(':');
        return (colon == std::string_view::npos ? tag : tag.substr(colon + 1)) == "sheetData";
    }

    // Takes what has unpacked so far as far as it is whole; false to give up.
    bool Advance() {
        // pos_ is where scanning resumes; bytes before it have already been classified.
        for (;;) {
            // After </sheetData> everything goes straight to the sheet's own parser.
            if (phase_ == Phase::kTail) {
                outerParser_->Parse(pending_);
                pending_.clear();
                return true;
            }
            // Text between tags is passed over; with no '<' left, all of pending_ is scanned.
            const void* lt = std::memchr(pending_.data() + pos_, '<', pending_.size() - pos_);
            if (!lt) {
                pos_ = pending_.size();
                break;
            }
            const std::size_t at =
                static_cast<std::size_t>(static_cast<const char*>(lt) - pending_.data());
            std::size_t end = 0;
            std::string_view tag;
            const Lexed lexed = Lex(at, end, tag);
            if (lexed == Lexed::kIncomplete) {
                // A partial tag waits, and lexing restarts at its '<' once more bytes arrive.
                pos_ = at;
                break;
            }
            if (lexed == Lexed::kOther) return false;
            if (phase_ == Phase::kProlog) {
                // depth_ 1 means a direct child of the root element; a self-closing <sheetData/>
                // is not matched, so such a sheet never leaves the prolog and Read gives up.
                if (lexed == Lexed::kStart && depth_ == 1 && IsSheetData(tag)) {
                    // The sheet's parser sees everything up to and including <sheetData>, so its
                    // view of the document stays whole.
                    outerParser_->Parse(std::string_view(pending_).substr(0, end));
                    std::string encoding = outerParser_->Encoding();
                    for (char& c : encoding)
                        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    // Pieces are parsed with no XML declaration, which expat reads as UTF-8; so
                    // only an undeclared or UTF-8 encoding lets pieces be parsed alone.
                    if (!encoding.empty() && encoding != "utf-8") return false;
                    // Rows before this point preceded <sheetData>; rows added later follow it.
                    outerBefore_ = outer_.table.rows.size();
                    pending_.erase(0, end);
                    pos_ = 0;
                    depth_ = 0;
                    phase_ = Phase::kRows;
                    continue;
                }
                if (lexed == Lexed::kStart) ++depth_;
                if (lexed == Lexed::kEnd) --depth_;
            } else {
                // A piece is cut only before a tag at depth 0, that is a row start, and only once
                // apartPiece bytes wait, so each piece holds whole rows; the bytes before the tag
                // go out and end shifts with the buffer.
                if ((lexed == Lexed::kStart || lexed == Lexed::kEmpty) && depth_ == 0 &&
                    at >= limits_.apartPiece) {
                    if (!Dispatch(at)) return false;
                    end -= at;
                }
                if (lexed == Lexed::kStart) ++depth_;
                // An end tag at depth 0 is </sheetData>: the rows before it go out, and pending_
                // then starts with </sheetData>, which the tail phase gives to the sheet's parser.
                if (lexed == Lexed::kEnd && depth_-- == 0) {
                    // </sheetData>: the rest is the sheet's own parser's.
                    if (!Dispatch(at)) return false;
                    phase_ = Phase::kTail;
                    continue;
                }
            }
            // Scanning continues after the tag just classified.
            pos_ = end;
        }
        // A megabyte before <sheetData> is no sheet worth reading apart; and what waits for the
        // end of a row (a huge comment, a sea of blanks) is held a few pieces' worth at most.
        if (phase_ == Phase::kProlog) return pending_.size() <= (std::size_t{1} << 20);
        return pending_.size() <= std::max(std::size_t{4} << 20, 4 * limits_.apartPiece);
    }

    // Hands pending_[0, size) to a worker; false to give up.
    bool Dispatch(std::size_t size) {
        // Waits while 2 * workers_ pieces are queued, so unpacked but unparsed bytes stay bounded;
        // a size of 0 queues nothing.
        if (size > 0) {
            std::unique_lock lock(mutex_);
            space_.wait(lock, [&] { return queue_.size() < 2 * workers_ || failed_; });
            // The workers have already made more rows than the header and maxRows allow, so giving
            // up now lets the ordinary read report the limit sooner.
            if (failed_ || rows_ > limits_.maxRows + 1) return false;
            // The piece's index is its slot in results_, so pieces keep their order however they
            // finish.
            queue_.push_back({results_.size(), pending_.substr(0, size)});
            results_.emplace_back();
            // Threads start only as pieces arrive, up to workers_.
            if (threads_.size() < workers_) threads_.emplace_back([this] { Work(); });
            work_.notify_one();
        }
        pending_.erase(0, size);
        pos_ = 0;
        return true;
    }

    // The cores beside the one unpacking, at most four: more gains little past expat's own pace.
    static std::size_t Workers() {
        const unsigned cores = std::thread::hardware_concurrency();
        // hardware_concurrency may report 0; that and 1 both give one worker. Eight cores give 7,
        // clamped to 4.
        return std::clamp<std::size_t>(cores > 1 ? cores - 1 : 1, 1, 4);
    }

    // Runs until the queue is empty after Stop, so every queued piece is parsed before the thread
    // ends.
    void Work() {
        for (;;) {
            std::pair<std::size_t, std::string> job;
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [&] { return !queue_.empty() || closed_; });
                if (queue_.empty()) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            // A slot is free now, so Dispatch may queue the next piece.
            space_.notify_one();
            SheetTable table;
            bool ok = true;
            try {
                SheetPart part(limits_, strings_, styles_, date1904_, table, true);
                XmlParser parser("sheet", part);
                // Wrapped in <sheetData> so the piece is a document of its own; rowsOnly makes
                // each row carry its number, since a piece cannot count the rows before it.
                parser.Parse("<sheetData>");
                parser.Parse(job.second);
                parser.Parse("</sheetData>");
                parser.Finish();
            } catch (...) {
                // Out of memory too: the ordinary way then says what it says.
                ok = false;
            }
            std::lock_guard lock(mutex_);
            // failed_ only ever turns on; rows_ adds up every piece's rows for Dispatch's early
            // check.
            failed_ = failed_ || !ok;
            rows_ += table.table.rows.size();
            results_[job.first] = std::move(table);
            space_.notify_one();
        }
    }

    // closed_ is set under the lock so a waiting worker cannot miss it; threads_ is cleared after
    // joining, so a second call, as from the destructor, joins nothing.
    void Stop() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        work_.notify_all();
        space_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
        threads_.clear();
    }

    const WorkbookLimits& limits_;
    const std::vector<std::string>& strings_;
    const std::vector<DateStyle>& styles_;
    const bool date1904_;

    // The main thread's.
    XmlParser* outerParser_ = nullptr;
    // Rows found outside <sheetData>, in document order.
    SheetTable outer_;
    std::size_t outerBefore_ = 0;
    // Unpacked bytes not yet handed to a parser or a worker.
    std::string pending_;
    std::size_t pos_ = 0;
    // In the prolog, depth from the document start; in the rows phase, depth inside <sheetData>.
    long long depth_ = 0;
    Phase phase_ = Phase::kProlog;
    const std::size_t workers_ = Workers();

    // Shared with the workers, under mutex_.
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable space_;
    // Pairs of result slot and piece bytes, waiting for a worker.
    std::deque<std::pair<std::size_t, std::string>> queue_;
    std::vector<SheetTable> results_;
    // Rows made by all workers so far.
    std::size_t rows_ = 0;
    bool failed_ = false;
    bool closed_ = false;
    std::vector<std::thread> threads_;
};

bool EndsWith(const std::string& text, std::string_view tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The part a relation of the given type points at, else the usual name.
std::string RelatedPart(const RelationsPart& relations, std::string_view type,
                        const std::string& usual) {
    // The first relation in Id order whose type ends with the tail, such as "/styles"; its target
    // becomes a part name.
    for (const auto& [id, relation] : relations.byId)
        if (EndsWith(relation.type, type)) return PartName(relation.target);
    return usual;
}

}  // namespace

// Checks the zip signatures "PK\3\4", which starts a local file header, and "PK\5\6", which starts
// the end record an empty archive begins with.
bool IsZipArchive(std::string_view bytes) {
    return bytes.size() >= 4 && bytes.substr(0, 2) == "PK" &&
           ((bytes[2] == 3 && bytes[3] == 4) || (bytes[2] == 5 && bytes[3] == 6));
}

// Parts are read in order: workbook.xml, its relations, shared strings, styles, then the sheet;
// each shares the archive's unpack budget.
WorkbookRead ReadWorkbook(std::string_view bytes, const WorkbookLimits& limits) {
    WorkbookRead read;
    read.sheet.workbook = true;
    Archive archive(bytes, limits);
    if (!archive.Open()) {
        read.error = kBroken;
        return read;
    }
    try {
        // workbook.xml is the only required part; relations, shared strings and styles may be
        // absent.
        if (!archive.Has("xl/workbook.xml"))
            throw Refusal{"压缩包中没有 xl/workbook.xml，不是 Excel 工作簿"};
        WorkbookPart workbook;
        ParsePart(archive, "xl/workbook.xml", workbook);
        RelationsPart relations;
        if (archive.Has("xl/_rels/workbook.xml.rels"))
            ParsePart(archive, "xl/_rels/workbook.xml.rels", relations);

        // The first visible sheet in workbook order is the one read; hidden sheets are skipped.
        const SheetEntry* first = nullptr;
        for (const SheetEntry& sheet : workbook.sheets) {
            if (sheet.visible) {
                first = &sheet;
                break;
            }
        }
        if (!first) throw Refusal{"工作簿中没有可见的工作表"};
        const auto relation = relations.byId.find(first->relation);
        // Without a relation for that sheet, the usual first sheet name is tried.
        const std::string sheetPart = relation != relations.byId.end()
                                          ? PartName(relation->second.target)
                                          : "xl/worksheets/sheet1.xml";

        SharedStringsPart strings;
        const std::string stringsPart =
            RelatedPart(relations, "/sharedStrings", "xl/sharedStrings.xml");
        // Parsed before the sheet because SheetPart keeps references to strings and styleOfXf.
        if (archive.Has(stringsPart)) ParsePart(archive, stringsPart, strings);
        StylesPart styles;
        const std::string stylesPart = RelatedPart(relations, "/styles", "xl/styles.xml");
        if (archive.Has(stylesPart)) ParsePart(archive, stylesPart, styles);

        bool apart = false;
        // A part that states no size counts as 0 and is always read the ordinary way.
        if (archive.StatedSize(sheetPart) > limits.apartFrom) {
            // Saved so an abandoned attempt can be undone, including what it unpacked.
            const std::uint64_t budget = archive.Budget();
            RowsApart rows(limits, strings.strings, styles.styleOfXf, workbook.date1904);
            apart = read.apart = rows.Read(archive, sheetPart, read.sheet);
            if (!apart) {
                // Rows from the abandoned attempt are discarded before the ordinary read starts.
                read.sheet = SheetTable{};
                read.sheet.workbook = true;
                archive.SetBudget(budget);
            }
        }
        if (!apart) {
            SheetPart sheet(limits, strings.strings, styles.styleOfXf, workbook.date1904,
                            read.sheet);
            ParsePart(archive, sheetPart, sheet);
        }
        // No non-blank row at all means no header, and the sheet is refused as empty.
        if (read.sheet.table.header.empty()) throw Refusal{"工作表“" + first->name + "”是空的"};
    } catch (const Refusal& refusal) {
        read.error = refusal.message;
        // On any refusal no partial rows are returned, only the message.
        read.sheet = SheetTable{};
        return read;
    }
    read.ok = true;
    return read;
}

}  // namespace bulk
