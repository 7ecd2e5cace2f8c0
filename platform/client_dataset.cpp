/*
 * Implements an in-memory client dataset over a PacketTable, in which each cell holds a value id
 * or kNullCell. Field objects convert a column's stored bytes to and from text, integers, floats,
 * currency, timestamps and booleans. ReadDataPacket or CreateDataSet supplies the table, and Open
 * builds one Field per column, applies any index and moves to the first row. Navigation changes
 * pos_, which order_ maps to a physical row when an index is set, and each Field reads its cell
 * through that row. Writes work only in edit or insert state, and Post checks required fields and
 * re-sorts. Every error is thrown as EDatabaseError, prefixed with the dataset name when one is
 * set.
 */
#include "platform/client_dataset.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/codepage.h"
#include "platform/data_packet_internal.h"
#include "platform/memory_stream.h"

namespace platform {
namespace {

// Sentinel that CurrentRow returns when the dataset is closed or the position is past the last
// row; CurrentCell turns it into a NULL cell.
constexpr std::size_t kNoRow = SIZE_MAX;

// Builds the value from the last byte down, so p[0] ends in the lowest byte. For example, bytes
// 0x34 0x12 give 0x1234.
std::uint64_t LoadLe(const char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = n; i-- > 0;)
        v = (v << 8) | static_cast<std::uint8_t>(p[i]);
    return v;
}

// Also true for an empty view.
bool IsAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Strips every byte at or below a space, so control characters go as well as blanks.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);
    return s;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return CompareTextIgnoreCase(a, b) == 0;
}

// x87 80-bit extended to double.
double Extended(const char* p) {
    // The first 8 bytes are the significand with an explicit integer bit, and the next 2 hold the
    // sign and a 15-bit exponent. Treating the significand as an integer means scaling by exponent
    // - 16383 - 63; for example, 1.0 is significand 0x8000000000000000 with exponent 16383, which
    // gives 2^63 * 2^-63.
    std::uint64_t mantissa = LoadLe(p, 8);
    unsigned se = static_cast<unsigned>(LoadLe(p + 8, 2));
    int exponent = static_cast<int>(se & 0x7FFF);
    double sign = (se & 0x8000) ? -1.0 : 1.0;
    if (exponent == 0x7FFF)
        return (mantissa << 1) ? std::numeric_limits<double>::quiet_NaN() : sign * HUGE_VAL;
    if (exponent == 0 && mantissa == 0) return sign * 0.0;
    return sign * std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
}

// Delphi's FloatToStr: 15 significant digits, exponent without '+' or leading zeros.
std::string FloatToStr(double v) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
    char buf[40];
    // %.15g keeps at most 15 significant digits and drops trailing zeros. Large or small values
    // get a C-style exponent such as "1e+20" or "1.5e-05".
    std::snprintf(buf, sizeof buf, "%.15g", v);
    std::string s = buf;
    auto e = s.find('e');
    if (e == std::string::npos) return s;
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    bool negative = exp[0] == '-';
    exp.erase(0, 1);
    // Taking the minimum with size-1 keeps at least one digit, so "+20" becomes "20" and "-05"
    // becomes "5". The result is then "1E20" or "1.5E-5".
    exp.erase(0, std::min(exp.find_first_not_of('0'), exp.size() - 1));
    return mant + "E" + (negative ? "-" : "") + exp;
}

// The trimmed text must be used up entirely and must not be empty. from_chars takes a leading '-'
// but not '+', so a single '+' is removed by hand, and overflow fails through a
// result_out_of_range error code.
bool ParseInt(std::string_view s, std::int64_t& v) {
    s = Trim(s);
    // One sign at most: "+-5" is not -5.
    if (!s.empty() && s[0] == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s[0] == '-') return false;
    }
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

// Follows the same rules as ParseInt, applied to a double.
bool ParseFloat(std::string_view s, double& v) {
    s = Trim(s);
    // One sign at most: "+-5" is not -5.
    if (!s.empty() && s[0] == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s[0] == '-') return false;
    }
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

// "yyyy-mm-dd", "yyyy-mm-dd hh:nn[:ss[.zzz]]" or "hh:nn[:ss[.zzz]]" (the program's formats).
bool ParseDateTimeText(std::string_view s, TimeStamp& ts) {
    s = Trim(s);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
    bool date = false;
    // Reads at most maxDigits digits and needs at least minDigits. The digits read are consumed
    // even when the count is too low.
    auto num = [&](int& out, std::size_t minDigits, std::size_t maxDigits) {
        std::size_t n = 0;
        out = 0;
        while (n < s.size() && n < maxDigits && s[n] >= '0' && s[n] <= '9')
            out = out * 10 + (s[n++] - '0');
        s.remove_prefix(n);
        return n >= minDigits;
    };
    auto sep = [&](char c) {
        if (s.empty() || s[0] != c) return false;
        s.remove_prefix(1);
        return true;
    };
    // A date part is recognised only when position 4 holds '-' or '/', and that same separator
    // must appear twice. For example, "2024-2-29 7:05" gives year 2024, month 2, day 29, then hour
    // 7 and minute 5.
    if (s.size() >= 8 && (s[4] == '-' || s[4] == '/')) {
        char ds = s[4];
        if (!num(y, 4, 4) || !sep(ds) || !num(mo, 1, 2) || !sep(ds) || !num(d, 1, 2)) return false;
        std::chrono::year_month_day ymd{std::chrono::year{y},
                                        std::chrono::month{static_cast<unsigned>(mo)},
                                        std::chrono::day{static_cast<unsigned>(d)}};
        // ok() rejects days such as February 30 and months outside 1 to 12; y < 1 rejects year
        // 0000.
        if (y < 1 || !ymd.ok()) return false;
        date = true;
        // After a date, only a space or a 'T' may start a time part.
        if (!s.empty() && !sep(' ') && !sep('T')) return false;
    }
    if (!s.empty()) {
        if (!num(h, 1, 2) || !sep(':') || !num(mi, 1, 2)) return false;
        if (sep(':') && !num(sec, 1, 2)) return false;
        if (sep('.') && !num(ms, 1, 3)) return false;
        // Any text left over fails the parse. Milliseconds are capped at three digits, so they
        // need no range check here.
        if (!s.empty() || h > 23 || mi > 59 || sec > 59) return false;
    }
    // A date alone gets time 0, and a time alone gets the day kDelphiEpochDay.
    ts.date =
        date ? DayNumber(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) : kDelphiEpochDay;
    // For example, 07:05:30.250 gives ((7*60+5)*60+30)*1000+250 = 25530250 milliseconds.
    ts.time = ((h * 60 + mi) * 60 + sec) * 1000 + ms;
    return true;
}

// ---- value readers over a table cell (never NULL) ----

std::string DecodeAnsi(const PacketTable& t, std::string_view bytes) {
    // ASCII bytes and UTF-8 tables pass through unchanged; any other text is converted from the
    // table's code page to UTF-8.
    if (IsAscii(bytes) || t.textCodePage == kCodePageUtf8) return std::string(bytes);
    return DecodeCodePage(bytes, t.textCodePage);
}

// kBool counts as an integer type, so the integer readers and writers also handle booleans.
bool IsIntegerType(PacketType t) {
    return t == PacketType::kInt || t == PacketType::kUInt || t == PacketType::kBool;
}
bool IsFloatType(PacketType t) {
    return t == PacketType::kFloat || t == PacketType::kSingle;
}
bool IsBcdType(PacketType t) {
    return t == PacketType::kBcd || t == PacketType::kFmtBcd;
}
bool IsDateType(PacketType t) {
    return t == PacketType::kDate || t == PacketType::kTime || t == PacketType::kTimeStamp ||
           t == PacketType::kDateTime;
}
// Memo blobs count as text as well as the two string types.
bool IsTextType(const FieldDescriptor& f) {
    return f.type == PacketType::kZString || f.type == PacketType::kUnicode || IsMemo(f);
}

// Signed fields narrower than 8 bytes are sign-extended from their top stored bit. For example, a
// 2-byte 0xFFFE has bit 15 set, so ones fill the bits above 16 and the result is -2; kUInt and
// kBool are never extended.
std::int64_t ReadInteger(const FieldDescriptor& f, std::string_view b) {
    std::uint64_t v = LoadLe(b.data(), b.size());
    if (f.type == PacketType::kInt && b.size() < 8 && (v >> (b.size() * 8 - 1)))
        v |= ~0ull << (b.size() * 8);
    return static_cast<std::int64_t>(v);
}

// A single takes 4 bytes and a 10-byte field is the 80-bit format; anything else is an 8-byte
// double. memcpy avoids unaligned reads from the value store.
double ReadFloat(const FieldDescriptor& f, std::string_view b) {
    if (f.type == PacketType::kSingle) {
        float x;
        std::memcpy(&x, b.data(), 4);
        return x;
    }
    if (f.size == 10) return Extended(b.data());
    double x;
    std::memcpy(&x, b.data(), 8);
    return x;
}

// kDate holds a day number and kTime holds milliseconds since midnight. kTimeStamp is a double
// counting total milliseconds, split here into a day and a time; for example, 2*kMsPerDay+5 gives
// day 2 and time 5.
TimeStamp ReadTimeStamp(const FieldDescriptor& f, std::string_view b) {
    switch (f.type) {
        case PacketType::kDate:
            return {static_cast<std::int32_t>(LoadLe(b.data(), 4)), 0};
        case PacketType::kTime:
            return {kDelphiEpochDay, static_cast<std::int32_t>(LoadLe(b.data(), 4))};
        case PacketType::kTimeStamp: {
            double v;
            std::memcpy(&v, b.data(), 8);
            auto ms = static_cast<std::int64_t>(std::llround(v));
            return {static_cast<std::int32_t>(ms / kMsPerDay),
                    static_cast<std::int32_t>(ms % kMsPerDay)};
        }
        // 16-bit fields sit at offsets 0 to 10, with the year read as signed. The milliseconds are
        // read as 4 bytes at offset 12, which matches the two 16-bit slots that SetAsTimeStamp
        // writes there.
        default: {  // SQL time stamp: year, month, day, hour, minute, second, milliseconds
            auto u16 = [&](int i) { return static_cast<int>(LoadLe(b.data() + i, 2)); };
            return {DayNumber(static_cast<std::int16_t>(u16(0)), static_cast<unsigned>(u16(2)),
                              static_cast<unsigned>(u16(4))),
                    ((u16(6) * 60 + u16(8)) * 60 + u16(10)) * 1000 +
                        static_cast<int>(LoadLe(b.data() + 12, 4))};
        }
    }
}

// The caller passes a non-NULL cell. Integers and unsigned values are printed in decimal and
// booleans as "True" or "False". A timestamp whose time is 0 is shown as a date only.
std::string ReadString(const PacketTable& t, std::size_t fi, std::uint32_t cell) {
    const FieldDescriptor& f = t.fields[fi];
    std::string_view b = t.ValueBytes(fi, cell);
    switch (f.type) {
        case PacketType::kInt:
            return std::to_string(ReadInteger(f, b));
        case PacketType::kUInt:
            return std::to_string(LoadLe(b.data(), b.size()));
        case PacketType::kBool:
            return ReadInteger(f, b) != 0 ? "True" : "False";
        case PacketType::kFloat:
        case PacketType::kSingle:
            return FloatToStr(ReadFloat(f, b));
        case PacketType::kBcd:
        case PacketType::kFmtBcd:
            return BcdToText(reinterpret_cast<const std::uint8_t*>(b.data()), true);
        case PacketType::kDate:
            return FormatDate(ReadTimeStamp(f, b).date);
        case PacketType::kTime:
            return FormatTime(ReadTimeStamp(f, b).time);
        case PacketType::kTimeStamp:
        case PacketType::kDateTime: {
            TimeStamp ts = ReadTimeStamp(f, b);
            return ts.time == 0 ? FormatDate(ts.date) : FormatTimeStamp(ts);
        }
        case PacketType::kZString:
            // The text is cut at the first NUL. When there is none, find returns npos and substr
            // keeps every byte.
            return DecodeAnsi(t, b.substr(0, b.find('\0')));
        case PacketType::kUnicode:
            return Utf16ToUtf8(b);
        case PacketType::kBytes:
            if (IsWideMemo(f)) return Utf16ToUtf8(b);
            if (IsMemo(f)) return DecodeAnsi(t, b);
            // Non-memo binary data is returned as raw bytes, with no decoding.
            return std::string(b);
    }
    return {};
}

// Orders two cells of one field; NULL first.
int CompareCells(const PacketTable& t, std::size_t fi, std::uint32_t a, std::uint32_t b,
                 bool caseInsensitive) {
    // With NULL on either side, (a not NULL) - (b not NULL) gives 0 for two NULLs, -1 when only a
    // is NULL and 1 when only b is NULL.
    if (a == kNullCell || b == kNullCell) return (a != kNullCell) - (b != kNullCell);
    const FieldDescriptor& f = t.fields[fi];
    std::string_view x = t.ValueBytes(fi, a), y = t.ValueBytes(fi, b);
    auto cmp = [](auto u, auto v) { return (u > v) - (u < v); };
    // kUInt is tested before IsIntegerType, which also matches it. This keeps the comparison
    // unsigned, so 8-byte values above INT64_MAX order correctly.
    if (f.type == PacketType::kUInt)
        return cmp(LoadLe(x.data(), x.size()), LoadLe(y.data(), y.size()));
    if (IsIntegerType(f.type)) return cmp(ReadInteger(f, x), ReadInteger(f, y));
    if (IsFloatType(f.type)) return cmp(ReadFloat(f, x), ReadFloat(f, y));
    // BCD values are compared as doubles parsed from their text.
    if (IsBcdType(f.type)) {
        return cmp(std::strtod(BcdToText(reinterpret_cast<const std::uint8_t*>(x.data())).c_str(),
                               nullptr),
                   std::strtod(BcdToText(reinterpret_cast<const std::uint8_t*>(y.data())).c_str(),
                               nullptr));
    }
    if (IsDateType(f.type)) {
        TimeStamp p = ReadTimeStamp(f, x), q = ReadTimeStamp(f, y);
        // Dates are compared first, and times only break ties.
        return p.date != q.date ? cmp(p.date, q.date) : cmp(p.time, q.time);
    }
    // Non-text bytes are ordered lexicographically, the same way memcmp orders them.
    if (!IsTextType(f)) return cmp(x.compare(y), 0);
    // Text is decoded to UTF-8 first, so the comparison runs on text rather than on the stored
    // encoding.
    std::string s = ReadString(t, fi, a), u = ReadString(t, fi, b);
    return caseInsensitive ? CompareTextIgnoreCase(s, u) : cmp(s.compare(u), 0);
}

}  // namespace

// ---- Currency ----

bool Currency::InRange(double value) {
    // 2^63 is exact in a double; the scaled amount must stay below it.
    constexpr double kLimit = 9223372036854775808.0;
    // The value is scaled to ten-thousandths and rounded in the current rounding mode. The bounds
    // match int64: -2^63 is allowed and 2^63 is not.
    const double scaled = std::nearbyint(value * 10000.0);
    return scaled >= -kLimit && scaled < kLimit;  // false for NaN
}

Currency Currency::FromDouble(double value) {
    if (!InRange(value)) throw EDatabaseError("Currency value out of range");
    // For example, 1.23456 becomes 12345.6, which rounds to 12346.
    return {static_cast<std::int64_t>(std::nearbyint(value * 10000.0))};
}

std::string Currency::ToString() const {
    // The magnitude is taken through unsigned negation, so INT64_MIN has a well-defined absolute
    // value.
    std::uint64_t mag =
        scaled < 0 ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
    std::string frac = std::to_string(mag % 10000);
    // For example, scaled -12300 gives magnitude 12300 and fraction "2300", which trims to "23",
    // so the result is "-1.23". Scaled 50000 gives fraction "0000", which trims to empty, so the
    // result is "5".
    frac.insert(0, 4 - frac.size(), '0');
    while (!frac.empty() && frac.back() == '0')
        frac.pop_back();
    return (scaled < 0 ? "-" : "") + std::to_string(mag / 10000) + (frac.empty() ? "" : "." + frac);
}

// ---- definitions ----

void IndexDefList::Add(std::string name, std::string fields, unsigned options) {
    // Duplicates are not checked here; Find returns the first definition whose name matches
    // without regard to case.
    defs_.push_back({std::move(name), std::move(fields), options});
}

const IndexDef* IndexDefList::Find(std::string_view name) const {
    for (const auto& d : defs_)
        if (EqualsIgnoreCase(d.name, name)) return &d;
    return nullptr;
}

// The field type comes from the packet type, size and subtype. Packet kTimeStamp, an 8-byte
// double, maps to field kDateTime, and packet kDateTime, a 16-byte record, maps to field
// kTimeStamp; DescriptorOf mirrors this crossing.
FieldType FieldTypeOf(const FieldDescriptor& f) {
    switch (f.type) {
        case PacketType::kInt:
            if (f.subtype == "Autoinc") return FieldType::kAutoInc;
            return f.size == 1   ? FieldType::kShortint
                   : f.size == 2 ? FieldType::kSmallint
                   : f.size == 4 ? FieldType::kInteger
                                 : FieldType::kLargeint;
        case PacketType::kUInt:
            return f.size == 1   ? FieldType::kByte
                   : f.size == 2 ? FieldType::kWord
                   : f.size == 4 ? FieldType::kLongWord
                                 : FieldType::kLargeint;
        case PacketType::kBool:
            return FieldType::kBoolean;
        case PacketType::kFloat:
            if (f.size == 10) return FieldType::kExtended;
            return f.subtype == "Money" ? FieldType::kCurrency : FieldType::kFloat;
        case PacketType::kSingle:
            return FieldType::kSingle;
        case PacketType::kBcd:
            return FieldType::kBcd;
        case PacketType::kFmtBcd:
            return FieldType::kFmtBcd;
        case PacketType::kDate:
            return FieldType::kDate;
        case PacketType::kTime:
            return FieldType::kTime;
        case PacketType::kTimeStamp:
            return FieldType::kDateTime;
        case PacketType::kDateTime:
            return FieldType::kTimeStamp;
        case PacketType::kZString:
            if (f.subtype == "FixedChar") return FieldType::kFixedChar;
            return f.subtype == "Guid" ? FieldType::kGuid : FieldType::kString;
        case PacketType::kUnicode:
            return FieldType::kWideString;
        case PacketType::kBytes:
            // A non-varying kBytes field is fixed length. A varying one with a 1- or 2-byte length
            // prefix is VarBytes, and a 4-byte size is a blob kind chosen by subtype.
            if (!f.varying) return FieldType::kBytes;
            if (f.size < 4) return FieldType::kVarBytes;
            if (IsWideMemo(f)) return FieldType::kWideMemo;
            return IsMemo(f) ? FieldType::kMemo : FieldType::kBlob;
    }
    return FieldType::kUnknown;
}

// Builds the packet descriptor for a field definition. Invalid sizes or precisions throw.
FieldDescriptor DescriptorOf(const FieldDef& def) {
    FieldDescriptor f;
    f.name = def.name;
    f.attributes = def.required ? kFieldRequired : 0;
    auto simple = [&](PacketType t, std::uint16_t size, const char* subtype = "") {
        f.type = t;
        f.size = size;
        f.subtype = subtype;
    };
    // The width is in bytes, from 1 to 65535, and the length prefix takes 1 byte below 255 and 2
    // bytes otherwise. For example, String size 100 gives width 100 and size 1; WideString size
    // 200 gives width 400 and size 2.
    auto varying = [&](PacketType t, int widthBytes, const char* subtype = "") {
        if (widthBytes <= 0 || widthBytes > 0xFFFF)
            throw EDatabaseError("Invalid size for field '" + def.name + "'");
        f.type = t;
        f.varying = true;
        f.width = widthBytes;
        f.size = widthBytes < 255 ? 1 : 2;
        f.subtype = subtype;
    };
    switch (def.dataType) {
        case FieldType::kString:
            varying(PacketType::kZString, def.size);
            break;
        case FieldType::kFixedChar:
            varying(PacketType::kZString, def.size, "FixedChar");
            break;
        case FieldType::kGuid:
            varying(PacketType::kZString, def.size > 0 ? def.size : 38, "Guid");
            break;
        case FieldType::kWideString:
            // Wide strings store 2-byte units, so the byte width is twice the character count.
            varying(PacketType::kUnicode, def.size * 2);
            break;
        case FieldType::kShortint:
            simple(PacketType::kInt, 1);
            break;
        case FieldType::kSmallint:
            simple(PacketType::kInt, 2);
            break;
        case FieldType::kInteger:
            simple(PacketType::kInt, 4);
            break;
        case FieldType::kLargeint:
            simple(PacketType::kInt, 8);
            break;
        case FieldType::kAutoInc:
            simple(PacketType::kInt, 4, "Autoinc");
            break;
        case FieldType::kByte:
            simple(PacketType::kUInt, 1);
            break;
        case FieldType::kWord:
            simple(PacketType::kUInt, 2);
            break;
        case FieldType::kLongWord:
            simple(PacketType::kUInt, 4);
            break;
        case FieldType::kBoolean:
            simple(PacketType::kBool, 2);
            break;
        case FieldType::kFloat:
        case FieldType::kExtended:
            simple(PacketType::kFloat, 8);
            break;
        case FieldType::kCurrency:
            simple(PacketType::kFloat, 8, "Money");
            break;
        case FieldType::kSingle:
            simple(PacketType::kSingle, 4);
            break;
        case FieldType::kBcd:
        case FieldType::kFmtBcd: {
            // Precision defaults to 32 and may not exceed it, and the scale (def.size) must lie
            // between 0 and the precision. The byte size is 2 plus half the digits rounded up:
            // precision 32 gives 18 bytes and precision 5 gives 5.
            int precision = def.precision > 0 ? def.precision : 32;
            if (precision > 32 || def.size < 0 || def.size > precision)
                throw EDatabaseError("Invalid precision for field '" + def.name + "'");
            simple(def.dataType == FieldType::kBcd ? PacketType::kBcd : PacketType::kFmtBcd,
                   static_cast<std::uint16_t>(2 + (precision + 1) / 2));
            f.width = precision;
            f.decimals = def.size;
            break;
        }
        case FieldType::kDate:
            simple(PacketType::kDate, 4);
            break;
        case FieldType::kTime:
            simple(PacketType::kTime, 4);
            break;
        case FieldType::kDateTime:
            simple(PacketType::kTimeStamp, 8);
            break;
        case FieldType::kTimeStamp:
            simple(PacketType::kDateTime, 16);
            break;
        case FieldType::kBytes:
            if (def.size <= 0 || def.size > 0xFFFF)
                throw EDatabaseError("Invalid size for field '" + def.name + "'");
            simple(PacketType::kBytes, static_cast<std::uint16_t>(def.size));
            break;
        case FieldType::kVarBytes:
            varying(PacketType::kBytes, def.size, "Binary");
            break;
        case FieldType::kBlob:
        case FieldType::kMemo:
        case FieldType::kWideMemo:
            // Blobs carry a 4-byte size and no width, so PutText's length check does not apply to
            // them.
            f.type = PacketType::kBytes;
            f.varying = true;
            f.size = 4;
            f.subtype = def.dataType == FieldType::kBlob   ? "Binary"
                        : def.dataType == FieldType::kMemo ? "Text"
                                                           : "WideText";
            break;
        case FieldType::kUnknown:
            throw EDatabaseError("Field '" + def.name + "' is of an unknown type");
    }
    return f;
}

// ---- Field ----

const FieldDescriptor& Field::Descriptor() const {
    // The descriptor is looked up in the owner's current table on every call rather than kept in
    // the Field.
    return owner_->table_.fields[index_];
}

// Reports the user-facing size: characters for string fields, half the byte width for wide
// strings, fixed length for bytes, and the scale for BCD. All other types give 0.
int Field::Size() const {
    const FieldDescriptor& f = Descriptor();
    switch (type_) {
        case FieldType::kString:
        case FieldType::kFixedChar:
        case FieldType::kGuid:
        case FieldType::kVarBytes:
            return f.width;
        case FieldType::kWideString:
            return f.width / 2;
        case FieldType::kBytes:
            return f.size;
        case FieldType::kBcd:
        case FieldType::kFmtBcd:
            return std::max(f.decimals, 0);
        default:
            return 0;
    }
}

std::uint32_t Field::CurrentCell() const {
    std::size_t row = owner_->CurrentRow();
    // A NULL cell is returned when there is no current row, so readers on an empty or closed
    // dataset see NULL.
    return row == kNoRow ? kNullCell : owner_->table_.Cell(row, index_);
}

std::string_view Field::Bytes() const {
    return owner_->table_.ValueBytes(index_, CurrentCell());
}

void Field::AccessError(const char* typeName) const {
    // Error throws, so control never returns to the caller. AsFloat, AsTimeStamp and AsBoolean end
    // on this kind of call.
    owner_->Error("Cannot access field '" + FieldName() + "' as type " + typeName);
}

void Field::OutOfRange() const {
    owner_->Error("Value of field '" + FieldName() + "' is out of range");
}

bool Field::IsNull() const {
    return CurrentCell() == kNullCell;
}

bool Field::IsUnavailable() const {
    return owner_->table_.Unavailable(index_, CurrentCell());
}

std::string Field::AsString() const {
    std::uint32_t cell = CurrentCell();
    // A NULL cell reads as an empty string.
    return cell == kNullCell ? std::string() : ReadString(owner_->table_, index_, cell);
}

std::string Field::AsBytes() const {
    if (IsNull()) return {};
    // Non-memo binary fields return their stored bytes as they are; every other type returns its
    // text form.
    if (Descriptor().type == PacketType::kBytes && !IsMemo(Descriptor()))
        return std::string(Bytes());
    return AsString();
}

// NULL gives 0 with ok left true. ok is false only for types that have no integer reading, such as
// dates and raw bytes.
std::int64_t Field::IntegerValue(bool& ok) const {
    ok = true;
    const FieldDescriptor& f = Descriptor();
    if (IsNull()) return 0;
    if (f.type == PacketType::kUInt && f.size == 8) {
        std::uint64_t v = LoadLe(Bytes().data(), 8);
        // An 8-byte unsigned value above INT64_MAX cannot be returned as int64.
        if (v > static_cast<std::uint64_t>(INT64_MAX)) OutOfRange();
        return static_cast<std::int64_t>(v);
    }
    if (IsIntegerType(f.type)) return ReadInteger(f, Bytes());
    if (IsFloatType(f.type) || IsBcdType(f.type)) {
        double v = AsFloat();
        // The bound keeps the cast inside int64, and NaN fails the comparison. nearbyint then
        // rounds half to even under the default mode, so 2.5 gives 2 and 3.5 gives 4.
        if (!(std::fabs(v) < 9.2e18)) OutOfRange();
        return static_cast<std::int64_t>(std::nearbyint(v));  // Delphi's Round: half to even
    }
    if (IsTextType(f)) {
        std::string s = AsString();
        std::int64_t v;
        // Error throws, so v is returned only after a successful parse.
        if (!ParseInt(s, v)) owner_->Error("'" + s + "' is not a valid integer value");
        return v;
    }
    ok = false;
    return 0;
}

std::int64_t Field::AsLargeInt() const {
    bool ok;
    std::int64_t v = IntegerValue(ok);
    if (!ok) AccessError("Largeint");
    return v;
}

std::int32_t Field::AsInteger() const {
    bool ok;
    std::int64_t v = IntegerValue(ok);
    if (!ok) AccessError("Integer");
    // The value is read at 64 bits and then range-checked, so a Largeint that holds a small value
    // is still readable.
    if (v < INT32_MIN || v > INT32_MAX) OutOfRange();
    return static_cast<std::int32_t>(v);
}

double Field::AsFloat() const {
    const FieldDescriptor& f = Descriptor();
    if (IsNull()) return 0.0;
    if (IsFloatType(f.type)) return ReadFloat(f, Bytes());
    if (f.type == PacketType::kUInt)
        return static_cast<double>(LoadLe(Bytes().data(), Bytes().size()));
    if (IsIntegerType(f.type)) return static_cast<double>(ReadInteger(f, Bytes()));
    if (IsBcdType(f.type))
        return std::strtod(BcdToText(reinterpret_cast<const std::uint8_t*>(Bytes().data())).c_str(),
                           nullptr);
    // Date fields are turned into a date-time number through TimeStampToDateTime.
    if (IsDateType(f.type)) return TimeStampToDateTime(ReadTimeStamp(f, Bytes()));
    if (IsTextType(f)) {
        std::string s = AsString();
        double v;
        if (!ParseFloat(s, v)) owner_->Error("'" + s + "' is not a valid floating point value");
        return v;
    }
    AccessError("Float");
}

Currency Field::AsCurrency() const {
    const FieldDescriptor& f = Descriptor();
    if (IsNull()) return {};
    // For example, "-12.34567" gives whole "12" and fraction "34567", and stoll("123456") gives
    // 123456. The fifth fractional digit '7' rounds it up to 123457, so the result is -12.3457.
    // "5" pads its fraction to "00000" and gives 50000.
    if (IsBcdType(f.type)) {
        // Exact: digits to ten-thousandths, rounded half away from zero as Delphi's BCDToCurr.
        std::string text = BcdToText(reinterpret_cast<const std::uint8_t*>(Bytes().data()));
        bool negative = text[0] == '-';
        if (negative) text.erase(0, 1);
        auto point = text.find('.');
        std::string whole = text.substr(0, point),
                    frac = point == std::string::npos ? "" : text.substr(point + 1);
        frac.resize(std::max<std::size_t>(frac.size(), 5), '0');
        // Fourteen whole digits plus four fractional digits is 18 digits, which always fits in
        // int64.
        if (whole.size() > 14) OutOfRange();
        std::int64_t v = std::stoll(whole + frac.substr(0, 4));
        if (frac[4] >= '5') ++v;
        return {negative ? -v : v};
    }
    if (IsIntegerType(f.type)) {
        const std::int64_t v = AsLargeInt();
        // The bounds are checked before multiplying, so v * 10000 cannot overflow.
        if (v > INT64_MAX / 10000 || v < INT64_MIN / 10000) OutOfRange();
        return {v * 10000};
    }
    const double v = AsFloat();
    // Checking here reports the field's own out-of-range message before FromDouble can throw its
    // generic one.
    if (!Currency::InRange(v)) OutOfRange();
    return Currency::FromDouble(v);
}

TimeStamp Field::AsTimeStamp() const {
    const FieldDescriptor& f = Descriptor();
    // NULL reads as time 0 on day kDelphiEpochDay.
    if (IsNull()) return {kDelphiEpochDay, 0};
    if (IsDateType(f.type)) return ReadTimeStamp(f, Bytes());
    if (IsFloatType(f.type)) {
        const double v = AsFloat();
        TimeStamp ts;
        if (!TryDateTimeToTimeStamp(v, ts))
            owner_->Error("'" + FloatToStr(v) + "' is not a valid date and time");
        return ts;
    }
    if (IsTextType(f)) {
        std::string s = AsString();
        TimeStamp ts;
        if (!ParseDateTimeText(s, ts)) owner_->Error("'" + s + "' is not a valid date and time");
        return ts;
    }
    AccessError("DateTime");
}

double Field::AsDateTime() const {
    if (IsNull()) return 0.0;
    // Float fields are returned as stored, without a round trip through a timestamp.
    if (IsFloatType(Descriptor().type)) return AsFloat();
    return TimeStampToDateTime(AsTimeStamp());
}

bool Field::AsBoolean() const {
    const FieldDescriptor& f = Descriptor();
    if (IsNull()) return false;
    if (IsIntegerType(f.type)) return ReadInteger(f, Bytes()) != 0;
    if (IsTextType(f)) {
        // Text is matched after trimming: True, T or 1 is true and False, F or 0 is false, with
        // the words matched without regard to case.
        std::string s(Trim(AsString()));
        if (EqualsIgnoreCase(s, "True") || s == "1" || EqualsIgnoreCase(s, "T")) return true;
        if (EqualsIgnoreCase(s, "False") || s == "0" || EqualsIgnoreCase(s, "F")) return false;
        owner_->Error("'" + s + "' is not a valid boolean value");
    }
    AccessError("Boolean");
}

// ---- Field writes ----

void Field::Put(const void* bytes, std::size_t n) {
    // Writes are refused in browse state. AppendValue stores the bytes and returns a value id,
    // which then replaces this field's entry in the row-major cells array at row * fieldCount +
    // index.
    if (owner_->state_ == ClientDataSet::State::kBrowse)
        owner_->Error("Dataset not in edit or insert mode");
    PacketTable& t = owner_->table_;
    std::uint32_t cell = packet_detail::AppendValue(t, index_, bytes, n);
    t.cells[owner_->CurrentRow() * t.fields.size() + index_] = cell;
}

// NULL is written by setting the cell to kNullCell, with no value bytes stored.
void Field::Clear() {
    if (owner_->state_ == ClientDataSet::State::kBrowse)
        owner_->Error("Dataset not in edit or insert mode");
    PacketTable& t = owner_->table_;
    t.cells[owner_->CurrentRow() * t.fields.size() + index_] = kNullCell;
}

void Field::PutText(std::string_view utf8) {
    const FieldDescriptor& f = Descriptor();
    // Refused when set, not turned into '?' by a later save.
    if (!IsStrictUtf8(utf8)) owner_->Error("Text for field '" + FieldName() + "' is not UTF-8");
    // As the writer measures it: the bytes as saved, up to a NUL for a zero-terminated one.
    auto fits = [&f](std::string_view bytes) {
        std::size_t shown = bytes.size();
        if (f.type == PacketType::kZString) shown = std::min(shown, bytes.find('\0'));
        // Only varying fields with a 1- or 2-byte prefix (size < 4) have a width limit, measured
        // in bytes. For example, with width 5, "héllo" fits in a single-byte code page but is 6
        // bytes in UTF-8.
        return !(f.width >= 0 && f.size < 4 && shown > static_cast<std::size_t>(f.width));
    };
    // Wide fields are measured and stored as UTF-16 bytes.
    if (f.type == PacketType::kUnicode || IsWideMemo(f)) {
        std::string w = Utf8ToUtf16(utf8);
        if (!fits(w)) owner_->Error("Value too long for field '" + FieldName() + "'");
        Put(w.data(), w.size());
        return;
    }
    // ASCII text skips the code page checks and is stored unchanged.
    if (IsAscii(utf8)) {
        if (!fits(utf8)) owner_->Error("Value too long for field '" + FieldName() + "'");
        return Put(utf8.data(), utf8.size());
    }
    // A save writes this field in the packet's code page: what that cannot hold is refused
    // now, not when the packet is written.
    auto holds = [utf8](int cp) {
        // The text must survive an encode-then-decode round trip, so any character replaced during
        // encoding is caught here.
        return cp == kCodePageUtf8 || DecodeCodePage(EncodeCodePage(utf8, cp), cp) == utf8;
    };
    // The text is checked against both the table's in-memory code page and the code page that the
    // packet's lcid selects for saving. Its length is measured in the saved encoding, and it is
    // stored in the in-memory one.
    const int cp = owner_->table_.textCodePage;
    const int saved = PacketCodePage(owner_->table_.lcid);
    for (int page : {cp, saved})
        if (!holds(page))
            owner_->Error("Field '" + FieldName() + "' cannot hold text outside code page " +
                          std::to_string(page));
    if (!fits(saved == kCodePageUtf8 ? std::string(utf8) : EncodeCodePage(utf8, saved)))
        owner_->Error("Value too long for field '" + FieldName() + "'");
    if (cp == kCodePageUtf8) return Put(utf8.data(), utf8.size());
    const std::string bytes = EncodeCodePage(utf8, cp);
    Put(bytes.data(), bytes.size());
}

// Text fields take the value directly, and raw bytes go to SetAsBytes. Every other type is parsed
// and passed to its typed setter, and anything left over is parsed as a date and time.
void Field::SetAsString(std::string_view value) {
    const FieldDescriptor& f = Descriptor();
    if (IsTextType(f)) return PutText(value);
    if (f.type == PacketType::kBytes) return SetAsBytes(value);
    // As the component: an empty text makes other fields NULL.
    if (Trim(value).empty()) return Clear();
    if (f.type == PacketType::kBool) {
        std::string s(Trim(value));
        bool t = EqualsIgnoreCase(s, "True") || EqualsIgnoreCase(s, "T") || s == "1";
        if (!t && !EqualsIgnoreCase(s, "False") && !EqualsIgnoreCase(s, "F") && s != "0")
            owner_->Error("'" + s + "' is not a valid boolean value");
        return SetAsBoolean(t);
    }
    if (IsIntegerType(f.type)) {
        std::int64_t v;
        if (!ParseInt(value, v))
            owner_->Error("'" + std::string(value) + "' is not a valid integer value");
        return SetAsInteger(v);
    }
    if (IsFloatType(f.type)) {
        double v;
        if (!ParseFloat(value, v))
            owner_->Error("'" + std::string(value) + "' is not a valid floating point value");
        return SetAsFloat(v);
    }
    if (IsBcdType(f.type)) {
        std::uint8_t b[kBcdBytes];
        // TextToBcd fills a fixed kBcdBytes buffer, and that whole buffer is stored.
        if (!TextToBcd(Trim(value), b))
            owner_->Error("'" + std::string(value) + "' is not a valid BCD value");
        return Put(b, kBcdBytes);
    }
    TimeStamp ts;
    if (!ParseDateTimeText(value, ts))
        owner_->Error("'" + std::string(value) + "' is not a valid date and time");
    SetAsTimeStamp(ts);
}

// The range follows the stored width. Signed size 2 allows -32768 to 32767 and unsigned size 1
// allows 0 to 255; 64-bit signed always fits, while 64-bit unsigned needs value >= 0.
void Field::SetAsInteger(std::int64_t value) {
    const FieldDescriptor& f = Descriptor();
    if (f.type == PacketType::kBool) return SetAsBoolean(value != 0);
    if (f.type == PacketType::kInt || f.type == PacketType::kUInt) {
        unsigned bits = f.size * 8u;
        bool fits = f.type == PacketType::kInt
                        ? bits == 64 || (value >= -(std::int64_t{1} << (bits - 1)) &&
                                         value < (std::int64_t{1} << (bits - 1)))
                        : value >= 0 && (bits == 64 || value < (std::int64_t{1} << bits));
        if (!fits)
            owner_->Error("Value " + std::to_string(value) + " is out of range for field '" +
                          FieldName() + "'");
        // The value is written little-endian, and only the low f.size bytes are stored.
        std::uint8_t b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
        return Put(b, f.size);
    }
    if (IsFloatType(f.type)) return SetAsFloat(static_cast<double>(value));
    if (IsBcdType(f.type) || IsTextType(f)) return SetAsString(std::to_string(value));
    AccessError("Integer");
}

void Field::SetAsFloat(double value) {
    const FieldDescriptor& f = Descriptor();
    if (f.type == PacketType::kSingle) {
        auto v = static_cast<float>(value);
        return Put(&v, 4);
    }
    if (f.type == PacketType::kFloat) {
        // 80-bit fields cannot be written from a double.
        if (f.size == 10) AccessError("Extended");
        return Put(&value, 8);
    }
    if (IsIntegerType(f.type)) {
        if (!(std::fabs(value) < 9.2e18))
            owner_->Error("Value is out of range for field '" + FieldName() + "'");
        // The value is rounded half to even here, and SetAsInteger then checks it against the
        // field's width.
        return SetAsInteger(static_cast<std::int64_t>(std::nearbyint(value)));
    }
    if (IsBcdType(f.type)) {
        char buf[64];
        // The value is formatted with the field's scale, or 4 decimals when the scale is negative;
        // for example, scale 2 turns 3.14159 into "3.14". The result is then parsed as BCD text.
        std::snprintf(buf, sizeof buf, "%.*f", f.decimals >= 0 ? f.decimals : 4, value);
        return SetAsString(buf);
    }
    if (IsDateType(f.type)) return SetAsDateTime(value);
    if (IsTextType(f)) return SetAsString(FloatToStr(value));
    AccessError("Float");
}

void Field::SetAsCurrency(Currency value) {
    const FieldDescriptor& f = Descriptor();
    // BCD and text fields go through the decimal text, so all four fractional digits stay exact.
    if (IsBcdType(f.type) || IsTextType(f)) return SetAsString(value.ToString());
    if (IsIntegerType(f.type))
        return SetAsInteger(static_cast<std::int64_t>(std::nearbyint(value.ToDouble())));
    SetAsFloat(value.ToDouble());
}

void Field::SetAsDateTime(double value) {
    const FieldDescriptor& f = Descriptor();
    if (IsFloatType(f.type)) return SetAsFloat(value);
    TimeStamp ts;
    // A float field stores the date-time number as it is, before this conversion; every other type
    // must convert to a valid timestamp.
    if (!TryDateTimeToTimeStamp(value, ts))
        owner_->Error("Invalid date and time for field '" + FieldName() + "'");
    SetAsTimeStamp(ts);
}

void Field::SetAsTimeStamp(TimeStamp ts) {
    const FieldDescriptor& f = Descriptor();
    // The date must lie between day 1 and kMaxDay, and the time between 0 and one day minus 1
    // millisecond. A kDate field checks only the date and a kTime field only the time.
    bool dateOk = ts.date >= 1 && ts.date <= kMaxDay, timeOk = ts.time >= 0 && ts.time < kMsPerDay;
    auto invalid = [&] { owner_->Error("Invalid date and time for field '" + FieldName() + "'"); };
    switch (f.type) {
        case PacketType::kDate:
            if (!dateOk) invalid();
            return Put(&ts.date, 4);
        case PacketType::kTime:
            if (!timeOk) invalid();
            return Put(&ts.time, 4);
        case PacketType::kTimeStamp: {
            if (!dateOk || !timeOk) invalid();
            // This is the inverse of ReadTimeStamp for kTimeStamp: total milliseconds stored as a
            // double.
            double v = static_cast<double>(ts.date) * kMsPerDay + ts.time;
            return Put(&v, 8);
        }
        case PacketType::kDateTime: {
            if (!dateOk || !timeOk) invalid();
            int y;
            unsigned m, d;
            DayToDate(ts.date, y, m, d);
            // For example, time 25530250 gives hour 7, minute 425 % 60 = 5, second 25530 % 60 = 30
            // and millisecond 250. The 16-bit zero after the milliseconds fills the upper half of
            // the 4 bytes that ReadTimeStamp reads at offset 12.
            std::uint16_t b[8] = {static_cast<std::uint16_t>(y),
                                  static_cast<std::uint16_t>(m),
                                  static_cast<std::uint16_t>(d),
                                  static_cast<std::uint16_t>(ts.time / 3600000),
                                  static_cast<std::uint16_t>(ts.time / 60000 % 60),
                                  static_cast<std::uint16_t>(ts.time / 1000 % 60),
                                  static_cast<std::uint16_t>(ts.time % 1000),
                                  0};
            return Put(b, 16);
        }
        default:
            break;
    }
    if (IsFloatType(f.type)) return SetAsFloat(TimeStampToDateTime(ts));
    if (IsTextType(f)) return SetAsString(ts.time == 0 ? FormatDate(ts.date) : FormatTimeStamp(ts));
    AccessError("DateTime");
}

void Field::SetAsBoolean(bool value) {
    const FieldDescriptor& f = Descriptor();
    if (f.type == PacketType::kBool) {
        // The flag goes in the low byte and the rest is zero; f.size bytes are written, which is 2
        // for fields from DescriptorOf.
        std::uint8_t b[4] = {static_cast<std::uint8_t>(value), 0, 0, 0};
        return Put(b, f.size);
    }
    if (IsIntegerType(f.type)) return SetAsInteger(value ? 1 : 0);
    if (IsTextType(f)) return SetAsString(value ? "True" : "False");
    AccessError("Boolean");
}

void Field::SetAsBytes(std::string_view value) {
    const FieldDescriptor& f = Descriptor();
    if (IsTextType(f)) return PutText(value);
    if (f.type != PacketType::kBytes) AccessError("Bytes");
    if (f.varying) return Put(value.data(), value.size());
    // Fixed-length fields reject longer input and pad shorter input with NUL up to the exact size.
    // Varying fields store the bytes as given.
    if (value.size() > f.size) owner_->Error("Value too long for field '" + FieldName() + "'");
    std::string padded(value);
    padded.resize(f.size, '\0');
    Put(padded.data(), padded.size());
}

// ---- ClientDataSet ----

ClientDataSet::ClientDataSet() = default;
ClientDataSet::~ClientDataSet() = default;

void ClientDataSet::Error(const std::string& message) const {
    // Throws on every call, adding the dataset name as a prefix when one is set.
    throw EDatabaseError(name_.empty() ? message : name_ + ": " + message);
}

void ClientDataSet::RequireActive() const {
    if (!active_) Error("Cannot perform this operation on a closed dataset");
}

void ClientDataSet::Close() {
    // fieldDefs_, indexDefs_ and indexName_ are kept, so CreateDataSet can rebuild the dataset
    // after a Close.
    table_ = PacketTable();
    fields_.clear();
    order_.clear();
    active_ = false;
    pos_ = 0;
    bof_ = eof_ = true;
    state_ = State::kBrowse;
}

// fieldDefs_ is rebuilt from the table, so it describes the loaded columns rather than any
// definitions set earlier. state_ is set to browse before First, so First does not try to Post.
void ClientDataSet::Open(PacketTable table) {
    table_ = std::move(table);
    fields_.clear();
    fieldDefs_.clear();
    for (std::size_t i = 0; i < table_.fields.size(); ++i) {
        const FieldDescriptor& d = table_.fields[i];
        fields_.push_back(std::unique_ptr<Field>(new Field(this, i, FieldTypeOf(d))));
        fieldDefs_.push_back({d.name, fields_.back()->DataType(), fields_.back()->Size(),
                              IsBcdType(d.type) ? d.width : 0,
                              (d.attributes & kFieldRequired) != 0});
    }
    active_ = true;
    state_ = State::kBrowse;
    ApplyIndex();
    First();
}

void ClientDataSet::LoadFromBytes(std::span<const std::uint8_t> bytes) {
    PacketTable table = ReadDataPacket(bytes);
    // The index name is checked after parsing but before Open. A failed load therefore leaves the
    // current table untouched.
    if (!indexName_.empty() && !indexDefs_.Find(indexName_))
        Error("Index '" + indexName_ + "' not found");
    Open(std::move(table));
}

void ClientDataSet::LoadFromStream(MemoryStream& stream) {
    // Reads from the current position, clamped to the size, up to the end, then leaves the stream
    // at its end.
    std::int64_t pos = std::min(stream.Position(), stream.Size());
    LoadFromBytes(std::span<const std::uint8_t>(stream.Memory() + pos,
                                                static_cast<std::size_t>(stream.Size() - pos)));
    stream.SetPosition(stream.Size());
}

void ClientDataSet::SaveToStream(MemoryStream& stream) const {
    RequireActive();
    // Saving needs browse state, so an unposted edit is never written.
    if (state_ != State::kBrowse) Error("Dataset in edit or insert mode");
    WriteBinaryPacket(table_, stream);
}

// Builds an empty table from fieldDefs_ and rejects names that are equal without regard to case.
// Varying fields get their own length-prefix setting, and the code page is UTF-8, so PutText
// stores UTF-8 bytes.
void ClientDataSet::CreateDataSet() {
    if (fieldDefs_.empty()) Error("Missing data provider or data packet");
    PacketTable t;
    for (const FieldDef& d : fieldDefs_) {
        for (const auto& f : t.fields)
            if (EqualsIgnoreCase(f.name, d.name)) Error("Duplicate field name '" + d.name + "'");
        t.fields.push_back(DescriptorOf(d));
        t.storePrefix.push_back(t.fields.back().varying ? packet_detail::kOwnPrefix : 0);
    }
    t.textCodePage = kCodePageUtf8;
    Open(std::move(t));
}

void ClientDataSet::SetIndexName(const std::string& name) {
    // An empty name removes the index. Any other name must already be in indexDefs_, and an active
    // dataset is re-sorted and returned to its first row.
    if (!name.empty() && !indexDefs_.Find(name)) Error("Index '" + name + "' not found");
    indexName_ = name;
    if (active_) {
        ApplyIndex();
        First();
    }
}

// With no index, order_ stays empty and rows appear in physical order. Otherwise order_ becomes a
// permutation of the row numbers.
void ClientDataSet::ApplyIndex() {
    order_.clear();
    const IndexDef* def = indexName_.empty() ? nullptr : indexDefs_.Find(indexName_);
    if (!def) return;
    std::vector<std::size_t> keys;
    std::string_view list = def->fields;
    // The field list is split on ';', and each name is trimmed, with blanks skipped; for example,
    // "Name; ;Id" gives the keys Name and Id.
    while (!list.empty()) {
        std::size_t semi = list.find(';');
        std::string_view name = Trim(list.substr(0, semi));
        if (!name.empty()) {
            Field* f = FindField(name);
            if (!f) Error("Field '" + std::string(name) + "' not found");
            keys.push_back(f->index_);
        }
        list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
    }
    order_.resize(table_.rowCount);
    for (std::size_t i = 0; i < order_.size(); ++i)
        order_[i] = static_cast<std::uint32_t>(i);
    bool ci = def->options & kIxCaseInsensitive, desc = def->options & kIxDescending;
    // A stable sort keeps physical order among equal keys. The descending option reverses every
    // key, so NULLs, which sort first ascending, sort last.
    std::stable_sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
        for (std::size_t k : keys) {
            int c = CompareCells(table_, k, table_.Cell(a, k), table_.Cell(b, k), ci);
            if (c != 0) return desc ? c > 0 : c < 0;
        }
        return false;
    });
}

Field* ClientDataSet::FindField(std::string_view name) {
    for (auto& f : fields_)
        if (EqualsIgnoreCase(f->FieldName(), name)) return f.get();
    return nullptr;
}

Field& ClientDataSet::FieldByName(std::string_view name) {
    Field* f = FindField(name);
    if (!f) Error("Field '" + std::string(name) + "' not found");
    return *f;
}

std::size_t ClientDataSet::CurrentRow() const {
    if (!active_ || pos_ >= table_.rowCount) return kNoRow;
    // pos_ is a position in index order, and order_ maps it to the physical row.
    return order_.empty() ? pos_ : order_[pos_];
}

void ClientDataSet::First() {
    // A pending edit or insert is posted before the cursor moves. If Post throws, the cursor stays
    // where it is.
    if (state_ != State::kBrowse) Post();
    pos_ = 0;
    bof_ = true;
    eof_ = table_.rowCount == 0;
}

void ClientDataSet::Last() {
    if (state_ != State::kBrowse) Post();
    pos_ = table_.rowCount == 0 ? 0 : table_.rowCount - 1;
    eof_ = true;
    bof_ = table_.rowCount == 0;
}

void ClientDataSet::Next() {
    if (state_ != State::kBrowse) Post();
    // At the last row, the position does not change and only eof is set.
    if (pos_ + 1 < table_.rowCount) {
        ++pos_;
        bof_ = eof_ = false;
    } else {
        eof_ = true;
        bof_ = table_.rowCount == 0;
    }
}

void ClientDataSet::Prior() {
    if (state_ != State::kBrowse) Post();
    // At the first row, the position does not change and only bof is set.
    if (pos_ > 0 && pos_ < table_.rowCount) {
        --pos_;
        bof_ = eof_ = false;
    } else {
        bof_ = true;
        eof_ = table_.rowCount == 0;
    }
}

int ClientDataSet::RecNo() const {
    // The result is the 1-based position in the current order, or -1 when there is no current row.
    return CurrentRow() == kNoRow ? -1 : static_cast<int>(pos_ + 1);
}

void ClientDataSet::SetRecNo(int recNo) {
    if (table_.rowCount == 0) return;
    if (state_ != State::kBrowse) Post();
    // Out-of-range numbers are clamped: with 5 rows, 0 becomes 1 and 99 becomes 5.
    pos_ = static_cast<std::size_t>(std::clamp(recNo, 1, RecordCount()) - 1);
    bof_ = eof_ = false;
}

void ClientDataSet::Append() {
    RequireActive();
    if (state_ != State::kBrowse) Post();
    // The limit keeps row numbers within the uint32 order_ entries and the int RecNo.
    if (table_.rowCount >= 0x7FFFFFFF) Error("Too many records");
    // A row of NULL cells is added at the end of storage. With an index set, the new row also goes
    // at the end of order_ until Post re-sorts.
    table_.cells.resize(table_.cells.size() + table_.fields.size(), kNullCell);
    ++table_.rowCount;
    if (!order_.empty() || !indexName_.empty())
        order_.push_back(static_cast<std::uint32_t>(table_.rowCount - 1));
    pos_ = table_.rowCount - 1;
    bof_ = eof_ = false;
    state_ = State::kInsert;
}

void ClientDataSet::Edit() {
    RequireActive();
    if (state_ != State::kBrowse) return;
    std::size_t row = CurrentRow();
    if (row == kNoRow) Error("No current record");
    const std::size_t nf = table_.fields.size();
    // Takes a snapshot of the row's value ids, so Cancel can put them back. Calling Edit again
    // while already editing does nothing.
    saved_.assign(table_.cells.begin() + static_cast<std::ptrdiff_t>(row * nf),
                  table_.cells.begin() + static_cast<std::ptrdiff_t>((row + 1) * nf));
    state_ = State::kEdit;
}

void ClientDataSet::Post() {
    if (state_ == State::kBrowse) return;
    std::size_t row = CurrentRow();
    // If a required field is NULL this throws, and the dataset stays in edit or insert state.
    for (const auto& f : fields_) {
        if ((f->Descriptor().attributes & kFieldRequired) &&
            table_.Cell(row, f->index_) == kNullCell)
            Error("Field '" + f->FieldName() + "' must have a value");
    }
    state_ = State::kBrowse;
    if (!indexName_.empty()) {
        ApplyIndex();
        // After re-sorting, the cursor follows the posted row to its new position.
        pos_ =
            static_cast<std::size_t>(std::find(order_.begin(), order_.end(), row) - order_.begin());
    }
}

void ClientDataSet::Cancel() {
    if (state_ == State::kInsert) {
        std::size_t row = CurrentRow();
        // The inserted row is always the last physical row, so cutting one row of cells from the
        // end removes it. Its entry in order_ is removed as well, and the cursor moves to the last
        // row.
        table_.cells.resize(table_.cells.size() - table_.fields.size());
        --table_.rowCount;
        if (!order_.empty()) order_.erase(std::find(order_.begin(), order_.end(), row));
        pos_ = table_.rowCount == 0 ? 0 : table_.rowCount - 1;
        eof_ = bof_ = table_.rowCount == 0;
    } else if (state_ == State::kEdit) {
        // Restores the value ids saved by Edit into the current row.
        std::copy(saved_.begin(), saved_.end(),
                  table_.cells.begin() +
                      static_cast<std::ptrdiff_t>(CurrentRow() * table_.fields.size()));
    }
    state_ = State::kBrowse;
}

}  // namespace platform
