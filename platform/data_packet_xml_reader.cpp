// The XML form of a data packet. A small scanner for the subset the component writes
// (declaration, comments, elements with attributes, character references) rather than a
// general parser: no DOCTYPE, so no entity expansion, and every step is bounds-checked.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/data_packet.h"
#include "platform/data_packet_internal.h"
#include "platform/escaped_text.h"

namespace platform {
namespace {

using packet_detail::AppendValue;
using packet_detail::kOwnPrefix;
using packet_detail::kUnchangedCell;

[[noreturn]] void Fail(const std::string& what) {
    throw EDBClient("Invalid XML data packet: " + what);
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool IsNameChar(char c) {
    auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == ':' || c == '.' || c == '-' || u >= 0x80;
}

struct Attr {
    std::string_view name;
    std::string_view raw;
};

struct Tag {
    std::string_view name;
    std::vector<Attr> attrs;
    bool closing = false;      // </name>
    bool selfClosing = false;  // <name/>

    const std::string_view* Find(std::string_view attr) const {
        for (const auto& a : attrs)
            if (a.name == attr) return &a.raw;
        return nullptr;
    }
};

class Scanner {
public:
    explicit Scanner(std::string_view text) : s_(text) {}

    std::size_t pos() const { return pos_; }

    // The next tag; false at the end of the input. Text between tags must be blank.
    bool Next(Tag& tag) {
        for (;;) {
            while (pos_ < s_.size() && IsSpace(s_[pos_]))
                ++pos_;
            if (pos_ >= s_.size()) return false;
            if (s_[pos_] != '<') Fail("text outside an element at offset " + std::to_string(pos_));
            if (Skip("<?", "?>") || Skip("<!--", "-->")) continue;
            if (s_.compare(pos_, 2, "<!") == 0) Fail("DOCTYPE and CDATA are not supported");
            break;
        }
        tag.attrs.clear();
        tag.closing = tag.selfClosing = false;
        ++pos_;
        if (pos_ < s_.size() && s_[pos_] == '/') {
            tag.closing = true;
            ++pos_;
        }
        tag.name = Name();
        for (;;) {
            bool space = SkipSpace();
            if (pos_ >= s_.size()) Fail("unterminated tag " + std::string(tag.name));
            char c = s_[pos_];
            if (c == '>') {
                ++pos_;
                return true;
            }
            if (c == '/' && !tag.closing && pos_ + 1 < s_.size() && s_[pos_ + 1] == '>') {
                pos_ += 2;
                tag.selfClosing = true;
                return true;
            }
            if (tag.closing || !space) Fail("malformed tag " + std::string(tag.name));
            Attr a;
            a.name = Name();
            SkipSpace();
            if (pos_ >= s_.size() || s_[pos_] != '=')
                Fail("attribute without value in " + std::string(tag.name));
            ++pos_;
            SkipSpace();
            if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\''))
                Fail("unquoted attribute value");
            char quote = s_[pos_++];
            std::size_t close = s_.find(quote, pos_);
            if (close == std::string_view::npos) Fail("unterminated attribute value");
            a.raw = s_.substr(pos_, close - pos_);
            if (a.raw.find('<') != std::string_view::npos) Fail("'<' in an attribute value");
            pos_ = close + 1;
            tag.attrs.push_back(a);
        }
    }

private:
    bool Skip(std::string_view open, std::string_view close) {
        if (s_.compare(pos_, open.size(), open) != 0) return false;
        std::size_t e = s_.find(close, pos_ + open.size());
        if (e == std::string_view::npos) Fail("unterminated " + std::string(open));
        pos_ = e + close.size();
        return true;
    }
    bool SkipSpace() {
        std::size_t p = pos_;
        while (pos_ < s_.size() && IsSpace(s_[pos_]))
            ++pos_;
        return pos_ != p;
    }
    std::string_view Name() {
        std::size_t p = pos_;
        while (pos_ < s_.size() && IsNameChar(s_[pos_]))
            ++pos_;
        if (p == pos_) Fail("expected a name at offset " + std::to_string(p));
        return s_.substr(p, pos_ - p);
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

void AppendUtf8(std::string& out, std::uint32_t cp) {
    std::string utf16;
    if (cp >= 0x10000) {
        std::uint32_t hi = 0xD800 + ((cp - 0x10000) >> 10), lo = 0xDC00 + ((cp - 0x10000) & 0x3FF);
        utf16 = {static_cast<char>(hi & 0xFF), static_cast<char>(hi >> 8),
                 static_cast<char>(lo & 0xFF), static_cast<char>(lo >> 8)};
    } else {
        utf16 = {static_cast<char>(cp & 0xFF), static_cast<char>(cp >> 8)};
    }
    out += Utf16ToUtf8(utf16);
}

bool ValidUtf8(std::string_view s) {
    return Utf16ToUtf8(Utf8ToUtf16(s)) == s;
}

// Attribute text: references resolved, literal white space normalised as XML does, raw
// bytes decoded from the document's code page (65001 = UTF-8).
class TextDecoder {
public:
    explicit TextDecoder(int codePage) : codePage_(codePage) {}

    std::string operator()(std::string_view raw) const {
        bool plain = true;
        for (char c : raw) {
            auto u = static_cast<unsigned char>(c);
            if (u >= 0x80 || c == '&' || c == '\t' || c == '\r' || c == '\n') {
                plain = false;
                break;
            }
        }
        if (plain) return std::string(raw);
        std::string out, run;
        auto flush = [&] {
            if (run.empty()) return;
            if (codePage_ == kCodePageUtf8) {
                if (!ValidUtf8(run)) Fail("invalid UTF-8 text");
                out += run;
            } else {
                out += DecodeCodePage(run, codePage_);
            }
            run.clear();
        };
        for (std::size_t i = 0; i < raw.size(); ++i) {
            char c = raw[i];
            if (c == '\t' || c == '\r' || c == '\n') {
                run += ' ';
            } else if (c != '&') {
                run += c;
            } else {
                std::size_t semi = raw.find(';', i);
                if (semi == std::string_view::npos || semi - i > 12)
                    Fail("bad reference in attribute");
                std::string_view ref = raw.substr(i + 1, semi - i - 1);
                i = semi;
                if (ref == "lt")
                    run += '<';
                else if (ref == "gt")
                    run += '>';
                else if (ref == "amp")
                    run += '&';
                else if (ref == "quot")
                    run += '"';
                else if (ref == "apos")
                    run += '\'';
                else if (ref.size() > 1 && ref[0] == '#') {
                    bool hex = ref[1] == 'x';
                    std::uint32_t cp = 0;
                    auto digits = ref.substr(hex ? 2 : 1);
                    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(),
                                                     cp, hex ? 16 : 10);
                    if (ec != std::errc() || ptr != digits.data() + digits.size() ||
                        digits.empty() || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
                        Fail("bad character reference &" + std::string(ref) + ";");
                    flush();
                    AppendUtf8(out, cp);
                } else {
                    Fail("unknown entity &" + std::string(ref) + ";");
                }
            }
        }
        flush();
        return out;
    }

private:
    int codePage_;
};

template <typename T>
bool ParseNumber(std::string_view s, T& v) {
    while (!s.empty() && IsSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back()))
        s.remove_suffix(1);
    // One plus sign, never before a minus: "+-5" is no number, as the binary reader holds.
    if (!s.empty() && s[0] == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s[0] == '-') return false;
    }
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && ptr == s.data() + s.size() && !s.empty();
}

bool Digits(std::string_view s, std::size_t pos, std::size_t n, int& v) {
    if (pos + n > s.size()) return false;
    v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    return true;
}

bool ParseDate(std::string_view s, int& y, int& m, int& d) {
    if (s.size() < 8 || !Digits(s, 0, 4, y) || !Digits(s, 4, 2, m) || !Digits(s, 6, 2, d))
        return false;
    std::chrono::year_month_day ymd{std::chrono::year{y},
                                    std::chrono::month{static_cast<unsigned>(m)},
                                    std::chrono::day{static_cast<unsigned>(d)}};
    return y >= 1 && ymd.ok();
}

// "HH:MM:SS" with up to five digits after the last colon: milliseconds within the minute.
bool ParseTime(std::string_view s, int& ms) {
    int h, mi;
    if (s.size() < 7 || s.size() > 11 || !Digits(s, 0, 2, h) || s[2] != ':' ||
        !Digits(s, 3, 2, mi) || s[5] != ':')
        return false;
    std::string rest(s.substr(6));
    rest.resize(5, '0');
    int msInMinute;
    if (!Digits(rest, 0, 5, msInMinute) || h > 23 || mi > 59 || msInMinute >= 60000) return false;
    ms = (h * 60 + mi) * 60000 + msInMinute;
    return true;
}

bool ParseDateTime(std::string_view s, int& y, int& m, int& d, int& ms) {
    ms = 0;
    if (!ParseDate(s.substr(0, 8), y, m, d)) return false;
    if (s.size() == 8) return true;
    return s[8] == 'T' && ParseTime(s.substr(9), ms);
}

FieldDescriptor DescriptorFromXml(const Tag& tag, const TextDecoder& text) {
    FieldDescriptor f;
    auto get = [&](std::string_view name) -> std::string {
        auto* raw = tag.Find(name);
        return raw ? text(*raw) : std::string();
    };
    if (tag.Find("tagname")) Fail("fields as child elements (tagname) are not supported");
    f.name = get("fieldname");
    if (f.name.empty()) f.name = get("attrname");
    if (f.name.empty()) Fail("a FIELD without attrname");
    if (!packet_detail::UsableFieldName(f.name))
        Fail("field name with control characters: \"" + EscapeControls(f.name) + "\"");
    auto flag = [&](const char* name, std::uint16_t bit) {
        std::string v = get(name);
        if (!v.empty() && (v[0] == 't' || v[0] == 'T')) f.attributes |= bit;
    };
    flag("hidden", kFieldHidden);
    flag("readonly", kFieldReadOnly);
    flag("required", kFieldRequired);
    flag("linkfield", kFieldLink);
    f.attributes |= kFieldFromXml;
    auto number = [&](const char* name) {
        std::string v = get(name);
        std::int32_t n = -1;
        if (!v.empty() && (!ParseNumber(v, n) || n < 0))
            Fail(std::string(name) + " of field " + f.name);
        return n;
    };
    f.width = number("WIDTH");
    f.decimals = number("DECIMALS");
    f.subtype = get("SUBTYPE");

    std::string type = get("fieldtype");
    auto prefixFor = [&](std::int32_t width) -> std::uint16_t {
        return width >= 0 && width < 255 ? 1 : 2;
    };
    struct Simple {
        const char* name;
        PacketType type;
        std::uint16_t size;
    };
    static constexpr Simple kSimple[] = {
        {"i1", PacketType::kInt, 1},
        {"i2", PacketType::kInt, 2},
        {"i4", PacketType::kInt, 4},
        {"i8", PacketType::kInt, 8},
        {"ui1", PacketType::kUInt, 1},
        {"ui2", PacketType::kUInt, 2},
        {"ui4", PacketType::kUInt, 4},
        {"ui8", PacketType::kUInt, 8},
        {"boolean", PacketType::kBool, 2},
        {"r8", PacketType::kFloat, 8},
        {"r10", PacketType::kFloat, 8},
        {"r4", PacketType::kSingle, 4},
        {"date", PacketType::kDate, 4},
        {"time", PacketType::kTime, 4},
        {"dateTime", PacketType::kTimeStamp, 8},
        {"SQLdateTime", PacketType::kDateTime, 16},
    };
    for (const auto& s : kSimple) {
        if (type == s.name) {
            f.type = s.type;
            f.size = s.size;
            return f;
        }
    }
    if (type == "fixed" || type == "fixedFMT") {
        f.type = type == "fixed" ? PacketType::kBcd : PacketType::kFmtBcd;
        if (f.width > 32 || (f.decimals > 0 && f.decimals > f.width))
            Fail("precision of field " + f.name);
        f.size = static_cast<std::uint16_t>(2 + (std::max(f.width, 0) + 1) / 2);
    } else if (type == "string" || type == "string.uni") {
        f.type = type == "string" ? PacketType::kZString : PacketType::kUnicode;
        f.varying = true;
        f.size = prefixFor(f.width);
    } else if (type == "bin.hex") {
        f.type = PacketType::kBytes;
        bool blob = !f.subtype.empty() && !(f.subtype == "Binary" && f.width >= 0);
        if (blob || (f.subtype.empty() && f.width < 0)) {
            f.varying = true;
            f.size = 4;
        } else if (f.subtype == "Binary") {
            f.varying = true;
            f.size = prefixFor(f.width);
        } else {
            if (f.width <= 0 || f.width > 0xFFFF) Fail("width of bytes field " + f.name);
            f.size = static_cast<std::uint16_t>(f.width);
        }
    } else {
        Fail("field " + f.name + " has unsupported fieldtype '" + type + "'");
    }
    return f;
}

// One value of the XML text into its binary form in the store; NULL for an empty number.
std::uint32_t EncodeXmlValue(PacketTable& t, std::size_t field, const std::string& v) {
    const FieldDescriptor& f = t.fields[field];
    auto bad = [&]() -> std::uint32_t {
        Fail("bad value '" + v.substr(0, 40) + "' for field " + f.name);
    };
    auto put = [&](const void* p, std::size_t n) { return AppendValue(t, field, p, n); };
    bool text = f.type == PacketType::kZString || f.type == PacketType::kUnicode ||
                f.type == PacketType::kBytes;
    if (!text && v.find_first_not_of(" \t\r\n") == std::string::npos) return kNullCell;
    switch (f.type) {
        case PacketType::kInt:
        case PacketType::kUInt: {
            std::uint8_t b[8];
            if (f.type == PacketType::kInt) {
                std::int64_t x;
                if (!ParseNumber(v, x)) return bad();
                if (f.size < 8 && (x < -(std::int64_t{1} << (f.size * 8 - 1)) ||
                                   x >= (std::int64_t{1} << (f.size * 8 - 1))))
                    return bad();
                for (int i = 0; i < 8; ++i)
                    b[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(x) >> (8 * i));
            } else {
                std::uint64_t x;
                if (!ParseNumber(v, x) || (f.size < 8 && x >> (f.size * 8))) return bad();
                for (int i = 0; i < 8; ++i)
                    b[i] = static_cast<std::uint8_t>(x >> (8 * i));
            }
            return put(b, f.size);
        }
        case PacketType::kBool: {
            std::size_t i = v.find_first_not_of(' ');
            char c = static_cast<char>(std::toupper(static_cast<unsigned char>(v[i])));
            if (c != 'T' && c != 'F') return bad();
            std::uint8_t b[2] = {static_cast<std::uint8_t>(c == 'T'), 0};
            return put(b, 2);
        }
        case PacketType::kFloat:
        case PacketType::kSingle: {
            double x;
            std::string s = v;
            if (!s.empty() && s.back() == '.') s.pop_back();
            if (!ParseNumber(s, x)) return bad();
            if (f.type == PacketType::kSingle) {
                auto fl = static_cast<float>(x);
                return put(&fl, 4);
            }
            return put(&x, 8);
        }
        case PacketType::kBcd:
        case PacketType::kFmtBcd: {
            std::uint8_t b[kBcdBytes];
            if (!TextToBcd(v, b)) return bad();
            return put(b, kBcdBytes);
        }
        case PacketType::kDate: {
            int y, m, d;
            if (v.size() != 8 || !ParseDate(v, y, m, d)) return bad();
            std::int32_t day = DayNumber(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
            return put(&day, 4);
        }
        case PacketType::kTime: {
            int ms;
            if (!ParseTime(v, ms)) return bad();
            std::int32_t x = ms;
            return put(&x, 4);
        }
        case PacketType::kTimeStamp: {
            int y, m, d, ms;
            if (!ParseDateTime(v, y, m, d, ms)) return bad();
            double x = static_cast<double>(
                           DayNumber(y, static_cast<unsigned>(m), static_cast<unsigned>(d))) *
                           kMsPerDay +
                       ms;
            return put(&x, 8);
        }
        case PacketType::kDateTime: {
            int y, m, d, ms;
            if (!ParseDateTime(v, y, m, d, ms)) return bad();
            std::uint16_t b[8] = {static_cast<std::uint16_t>(y),
                                  static_cast<std::uint16_t>(m),
                                  static_cast<std::uint16_t>(d),
                                  static_cast<std::uint16_t>(ms / 3600000),
                                  static_cast<std::uint16_t>(ms / 60000 % 60),
                                  static_cast<std::uint16_t>(ms / 1000 % 60),
                                  static_cast<std::uint16_t>(ms % 1000),
                                  0};
            return put(b, 16);
        }
        case PacketType::kZString:
            return put(v.data(), v.size());
        case PacketType::kUnicode: {
            std::string w = Utf8ToUtf16(v);
            return put(w.data(), w.size());
        }
        case PacketType::kBytes: {
            if (IsWideMemo(f)) {
                std::string w = Utf8ToUtf16(v);
                return put(w.data(), w.size());
            }
            if (IsMemo(f)) return put(v.data(), v.size());
            std::string bytes;
            if (!Base64Decode(v, bytes)) return bad();
            if (!f.varying && bytes.size() != f.size) return bad();
            return put(bytes.data(), bytes.size());
        }
    }
    return bad();
}

std::vector<std::uint32_t> IntegerList(std::string_view text, const char* what) {
    std::vector<std::uint32_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsSpace(text[i]))
            ++i;
        std::size_t j = i;
        while (j < text.size() && !IsSpace(text[j]))
            ++j;
        if (j > i) {
            std::uint32_t v;
            if (!ParseNumber(text.substr(i, j - i), v)) Fail(std::string("bad number in ") + what);
            out.push_back(v);
        }
        i = j;
    }
    return out;
}

}  // namespace

PacketTable ReadXmlPacket(std::span<const std::uint8_t> data) {
    std::string_view doc(reinterpret_cast<const char*>(data.data()), data.size());
    if (data.size() > packet_detail::kMaxStoreSize) Fail("larger than 4 GB");
    // XML has no raw control characters but tab, CR and LF; a NUL inside a name or subtype
    // would not survive the binary form, which ends such texts there.
    const auto control = std::find_if(doc.begin(), doc.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 && u != '\t' && u != '\r' && u != '\n';
    });
    if (control != doc.end()) {
        Fail("control character at offset " + std::to_string(control - doc.begin()));
    }
    int docCodePage = 0;  // 0 = not declared
    if (doc.substr(0, 3) == "\xEF\xBB\xBF") {
        doc.remove_prefix(3);
        docCodePage = kCodePageUtf8;
    }
    if (doc.substr(0, 2) == "\xFF\xFE" || doc.substr(0, 2) == "\xFE\xFF")
        Fail("UTF-16 is not supported");
    if (doc.substr(0, 5) == "<?xml") {
        std::size_t end = doc.find("?>");
        if (end == std::string_view::npos) Fail("unterminated XML declaration");
        std::string_view decl = doc.substr(0, end);
        std::size_t enc = decl.find("encoding");
        if (enc != std::string_view::npos) {
            std::size_t q = decl.find_first_of("\"'", enc);
            std::size_t q2 = q == std::string_view::npos ? q : decl.find(decl[q], q + 1);
            if (q2 == std::string_view::npos) Fail("malformed encoding declaration");
            std::string name(decl.substr(q + 1, q2 - q - 1));
            for (auto& c : name)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (name == "UTF-8" || name == "UTF8")
                docCodePage = kCodePageUtf8;
            else if (name == "GB2312" || name == "GBK")
                docCodePage = 936;
            else if (name == "ISO-8859-1" || name == "WINDOWS-1252")
                docCodePage = 1252;
            else
                Fail("unsupported encoding " + name);
        }
    }

    Scanner sc(doc);
    Tag tag;
    auto next = [&](const char* expected) {
        if (!sc.Next(tag)) Fail(std::string("ends before ") + expected);
    };
    auto expectOpen = [&](std::string_view name) {
        next(name.data());
        if (tag.closing || tag.name != name)
            Fail("expected <" + std::string(name) + "> at offset " + std::to_string(sc.pos()));
    };
    expectOpen("DATAPACKET");
    if (tag.selfClosing) Fail("empty DATAPACKET");
    expectOpen("METADATA");
    if (tag.selfClosing) Fail("empty METADATA");

    std::vector<Tag> fieldTags;
    std::string_view paramsLcid, paramsChangeLog, paramsOrder;
    bool haveFields = false;
    for (;;) {
        next("</METADATA>");
        if (tag.closing && tag.name == "METADATA") break;
        if (tag.closing) {
            // A Delphi 5 writer closes a self-closed PARAMS a second time.
            if (tag.name == "PARAMS") continue;
            Fail("unexpected </" + std::string(tag.name) + ">");
        }
        if (tag.name == "FIELDS") {
            haveFields = true;
            if (tag.selfClosing) continue;
            for (;;) {
                next("</FIELDS>");
                if (tag.closing && tag.name == "FIELDS") break;
                if (tag.closing || tag.name != "FIELD") Fail("unexpected element in FIELDS");
                fieldTags.push_back(tag);
                if (tag.selfClosing) continue;
                // FIELD children: PARAM elements are informational; nested FIELDS are refused.
                for (;;) {
                    next("</FIELD>");
                    if (tag.closing && tag.name == "FIELD") break;
                    if (tag.name == "FIELDS") Fail("nested data sets are not supported");
                    if (tag.closing && tag.name == "PARAMS") continue;
                    if (!tag.closing && !tag.selfClosing && tag.name != "PARAMS")
                        Fail("unexpected element in FIELD");
                }
                if (fieldTags.size() > data.size() / 10) Fail("too many fields");
            }
        } else if (tag.name == "PARAMS") {
            if (auto* v = tag.Find("LCID")) paramsLcid = *v;
            if (auto* v = tag.Find("CHANGE_LOG")) paramsChangeLog = *v;
            if (auto* v = tag.Find("DEFAULT_ORDER")) paramsOrder = *v;
            if (auto* v = tag.Find("DATASET_DELTA"); v && *v != "0")
                Fail("an update packet (delta) is not a data set");
            if (tag.selfClosing) continue;
            for (;;) {
                next("</PARAMS>");
                if (tag.closing && tag.name == "PARAMS") break;
                if (tag.closing || !tag.selfClosing || tag.name != "PARAM")
                    Fail("unexpected element in PARAMS");
            }
        } else {
            Fail("unexpected <" + std::string(tag.name) + "> in METADATA");
        }
    }
    if (!haveFields || fieldTags.empty()) Fail("no fields");

    PacketTable t;
    if (!paramsLcid.empty()) {
        std::int32_t lcid;
        if (!ParseNumber(paramsLcid, lcid)) Fail("bad LCID");
        t.lcid = lcid;
    }
    // Without a declared encoding the bytes are in the writer's ANSI code page.
    if (docCodePage == 0) docCodePage = PacketCodePage(t.lcid);
    TextDecoder text(docCodePage);
    std::vector<std::string> attrNames;
    for (const Tag& ft : fieldTags) {
        t.fields.push_back(DescriptorFromXml(ft, text));
        const std::string_view* attr = ft.Find("attrname");
        attrNames.push_back(attr ? text(*attr) : t.fields.back().name);
    }
    const std::size_t nf = t.fields.size();
    t.storePrefix.assign(nf, 0);
    for (std::size_t i = 0; i < nf; ++i)
        if (t.fields[i].varying) t.storePrefix[i] = kOwnPrefix;
    t.textCodePage = kCodePageUtf8;
    for (auto v : IntegerList(text(paramsOrder), "DEFAULT_ORDER"))
        t.defaultOrder.push_back(static_cast<std::uint16_t>(v));
    std::vector<std::uint32_t> changeLog = IntegerList(text(paramsChangeLog), "CHANGE_LOG");

    // Rows. NULL values take no bytes in XML, so rows are capped against the input size
    // rather than by what they hold.
    const std::size_t maxCells = data.size() * 16 + (std::size_t{1} << 22);
    std::vector<std::uint8_t> status;
    next("ROWDATA");
    if (tag.closing || tag.name != "ROWDATA") Fail("expected <ROWDATA>");
    if (!tag.selfClosing) {
        t.store.reserve(data.size());
        std::size_t hint = 0;
        for (;;) {
            next("</ROWDATA>");
            if (tag.closing && tag.name == "ROWDATA") break;
            if (tag.closing || tag.name != "ROW") Fail("unexpected element in ROWDATA");
            if (!tag.selfClosing) Fail("nested rows are not supported");
            if (t.cells.size() + nf > maxCells) Fail("too many rows for the packet's size");
            packet_detail::CheckPacketBudget(status.size() + 1, nf, t.store.size(),
                                             !changeLog.empty());
            std::uint8_t rowState = 0;
            if (auto* rs = tag.Find("RowState")) {
                int v;
                if (!ParseNumber(*rs, v) || v < 0 || v > 255) Fail("bad RowState");
                rowState = static_cast<std::uint8_t>(v);
            }
            std::size_t base = t.cells.size();
            t.cells.resize(base + nf, (rowState & 8) ? kUnchangedCell : kNullCell);
            for (const Attr& a : tag.attrs) {
                if (a.name == "RowState") continue;
                std::size_t f = hint < nf && attrNames[hint] == a.name ? hint : nf;
                if (f == nf)
                    for (f = 0; f < nf && attrNames[f] != a.name; ++f) {
                    }
                if (f == nf) continue;  // not a column: ignored as the component does
                hint = f + 1;
                t.cells[base + f] = EncodeXmlValue(t, f, text(a.raw));
            }
            hint = 0;
            status.push_back(rowState);
        }
    }
    next("</DATAPACKET>");
    if (!tag.closing || tag.name != "DATAPACKET") Fail("expected </DATAPACKET>");
    if (sc.Next(tag)) Fail("content after </DATAPACKET>");
    t.rowCount = status.size();
    packet_detail::ResolveEntries(t, status, changeLog);
    return t;
}

}  // namespace platform
