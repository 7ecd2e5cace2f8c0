#include "platform/data_packet.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/codepage.h"

namespace platform {
namespace {

std::uint32_t LoadLe(const std::uint8_t* p, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = n; i-- > 0;)
        v = (v << 8) | p[i];
    return v;
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

bool IsMemo(const FieldDescriptor& field) {
    return field.type == PacketType::kBytes &&
           (field.subtype == "Text" || field.subtype == "WideText" || field.subtype == "HMemo");
}

bool IsWideMemo(const FieldDescriptor& field) {
    return field.type == PacketType::kBytes && field.subtype == "WideText";
}

const char* XmlFieldType(const FieldDescriptor& field) {
    switch (field.type) {
        case PacketType::kInt:
            return field.size == 1 ? "i1" : field.size == 2 ? "i2" : field.size == 4 ? "i4" : "i8";
        case PacketType::kUInt:
            return field.size == 1   ? "ui1"
                   : field.size == 2 ? "ui2"
                   : field.size == 4 ? "ui4"
                                     : "ui8";
        case PacketType::kBool:
            return "boolean";
        case PacketType::kFloat:
            return field.size == 10 ? "r10" : "r8";
        case PacketType::kSingle:
            return "r4";
        case PacketType::kBcd:
            return "fixed";
        case PacketType::kFmtBcd:
            return "fixedFMT";
        case PacketType::kDate:
            return "date";
        case PacketType::kTime:
            return "time";
        case PacketType::kTimeStamp:
            return "dateTime";
        case PacketType::kDateTime:
            return "SQLdateTime";
        case PacketType::kZString:
            return "string";
        case PacketType::kUnicode:
            return "string.uni";
        case PacketType::kBytes:
            return "bin.hex";
    }
    return "unknown";
}

std::string_view PacketTable::ValueBytes(std::size_t field, std::uint32_t cell) const {
    const FieldDescriptor& f = fields[field];
    const std::uint8_t* p = store.data() + cell;
    if (f.varying) {
        std::size_t prefix = storePrefix[field];
        std::uint32_t len = LoadLe(p, prefix);
        if (prefix == 4 && (len & kBlobUnavailable)) len = 0;
        return {reinterpret_cast<const char*>(p + prefix), len};
    }
    std::size_t n =
        (f.type == PacketType::kBcd || f.type == PacketType::kFmtBcd) ? kBcdBytes : f.size;
    return {reinterpret_cast<const char*>(p), n};
}

bool PacketTable::Unavailable(std::size_t field, std::uint32_t cell) const {
    if (!fields[field].varying || storePrefix[field] != 4 || cell == kNullCell) return false;
    return (LoadLe(store.data() + cell, 4) & kBlobUnavailable) != 0;
}

// ---- dates ----

std::int32_t DayNumber(int year, unsigned month, unsigned day) {
    using namespace std::chrono;
    sys_days d{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
    return static_cast<std::int32_t>(d.time_since_epoch().count() + 719163);
}

void DayToDate(std::int32_t dayNumber, int& year, unsigned& month, unsigned& day) {
    using namespace std::chrono;
    year_month_day ymd{sys_days{days{dayNumber - 719163}}};
    year = static_cast<int>(ymd.year());
    month = static_cast<unsigned>(ymd.month());
    day = static_cast<unsigned>(ymd.day());
}

double TimeStampToDateTime(TimeStamp ts) {
    double days = static_cast<double>(ts.date - kDelphiEpochDay);
    double frac = static_cast<double>(ts.time) / kMsPerDay;
    // Delphi keeps the time positive for dates before 1899-12-30: -1.25 is 1899-12-29 06:00.
    return days >= 0 ? days + frac : days - frac;
}

bool TryDateTimeToTimeStamp(double dateTime, TimeStamp& ts) {
    // Checked in doubles first: the integer conversions below are undefined out of range.
    if (!std::isfinite(dateTime) || std::fabs(dateTime) > 1e7) return false;
    double ms = std::round(dateTime * kMsPerDay);
    double whole = std::trunc(ms / kMsPerDay);
    double rest = std::fabs(ms - whole * kMsPerDay);
    if (whole < 1 - kDelphiEpochDay || whole > kMaxDay - kDelphiEpochDay) return false;
    ts = {static_cast<std::int32_t>(whole) + kDelphiEpochDay, static_cast<std::int32_t>(rest)};
    return true;
}

TimeStamp DateTimeToTimeStamp(double dateTime) {
    TimeStamp ts;
    if (!TryDateTimeToTimeStamp(dateTime, ts)) throw EDatabaseError("Invalid date and time");
    return ts;
}

namespace {

// Digits written by hand: a list of 100,000 merchants formats two time stamps a row, and
// snprintf was a tenth of its load. Values outside the usual ranges keep snprintf's output.
char* PutDigits(char* out, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

// "yyyy-mm-dd" at out; the end, or nullptr for a year snprintf would write otherwise.
char* PutDate(char* out, std::int32_t dayNumber) {
    int y;
    unsigned m, d;
    DayToDate(dayNumber, y, m, d);
    if (y < 0 || y > 9999) return nullptr;
    out = PutDigits(out, static_cast<unsigned>(y), 4);
    *out++ = '-';
    out = PutDigits(out, m, 2);
    *out++ = '-';
    return PutDigits(out, d, 2);
}

// "hh:nn:ss" at out; nullptr outside a day.
char* PutTime(char* out, std::int32_t msOfDay) {
    if (msOfDay < 0 || msOfDay >= kMsPerDay) return nullptr;
    const auto s = static_cast<unsigned>(msOfDay / 1000);
    out = PutDigits(out, s / 3600, 2);
    *out++ = ':';
    out = PutDigits(out, s / 60 % 60, 2);
    *out++ = ':';
    return PutDigits(out, s % 60, 2);
}

}  // namespace

std::string FormatDate(std::int32_t dayNumber) {
    char buf[32];
    if (const char* end = PutDate(buf, dayNumber))
        return std::string(buf, static_cast<std::size_t>(end - buf));
    int y;
    unsigned m, d;
    DayToDate(dayNumber, y, m, d);
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, d);
    return buf;
}

std::string FormatTime(std::int32_t msOfDay) {
    char buf[16];
    if (const char* end = PutTime(buf, msOfDay))
        return std::string(buf, static_cast<std::size_t>(end - buf));
    int s = msOfDay / 1000;
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    return buf;
}

std::string FormatTimeStamp(TimeStamp ts) {
    char buf[32];
    if (char* end = PutDate(buf, ts.date)) {
        *end++ = ' ';
        if (const char* last = PutTime(end, ts.time))
            return std::string(buf, static_cast<std::size_t>(last - buf));
    }
    return FormatDate(ts.date) + " " + FormatTime(ts.time);
}

// ---- BCD ----

bool BcdValid(const std::uint8_t* bcd) {
    unsigned p = bcd[0];
    unsigned s = bcd[1] & 0x3F;
    if (p > 32 || s > p) return false;
    for (unsigned i = 0; i < p; ++i) {
        unsigned nibble = (i % 2 == 0) ? bcd[2 + i / 2] >> 4 : bcd[2 + i / 2] & 0x0F;
        if (nibble > 9) return false;
    }
    return true;
}

std::string BcdToText(const std::uint8_t* bcd, bool trimZeros) {
    const unsigned p = bcd[0];
    const unsigned s = bcd[1] & 0x3F;
    char digits[32];
    for (unsigned i = 0; i < p; ++i)
        digits[i] =
            static_cast<char>('0' + ((i % 2 == 0) ? bcd[2 + i / 2] >> 4 : bcd[2 + i / 2] & 0x0F));
    unsigned first = 0;  // first significant digit of the integer part
    while (first < p - s && digits[first] == '0')
        ++first;
    unsigned last = p;  // end of the fraction
    if (trimZeros)
        while (last > p - s && digits[last - 1] == '0')
            --last;
    bool zero = true;
    for (unsigned i = 0; i < p; ++i)
        zero = zero && digits[i] == '0';
    std::string out;
    out.reserve(p + 3);
    if ((bcd[1] & 0x80) && !zero) out.push_back('-');
    if (first == p - s) out.push_back('0');
    out.append(digits + first, digits + (p - s));
    if (last > p - s) {
        out.push_back('.');
        out.append(digits + (p - s), digits + last);
    }
    return out;
}

bool TextToBcd(std::string_view text, std::uint8_t* bcd) {
    std::memset(bcd, 0, kBcdBytes);
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    std::string intDigits, fracDigits;
    bool point = false;
    for (char c : text) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            (point ? fracDigits : intDigits) += c;
        } else {
            return false;
        }
    }
    if (intDigits.empty() && fracDigits.empty()) return false;
    std::size_t lead = intDigits.find_first_not_of('0');
    intDigits = lead == std::string::npos ? "" : intDigits.substr(lead);
    std::string digits = intDigits + fracDigits;
    if (digits.size() > 32) return false;
    bcd[0] = static_cast<std::uint8_t>(digits.size());
    bcd[1] = static_cast<std::uint8_t>(fracDigits.size() | (negative ? 0x80 : 0));
    for (std::size_t i = 0; i < digits.size(); ++i) {
        auto d = static_cast<std::uint8_t>(digits[i] - '0');
        bcd[2 + i / 2] |= (i % 2 == 0) ? static_cast<std::uint8_t>(d << 4) : d;
    }
    return true;
}

// ---- Base64 ----

std::string Base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (static_cast<std::uint8_t>(bytes[i]) << 16) |
                          (static_cast<std::uint8_t>(bytes[i + 1]) << 8) |
                          static_cast<std::uint8_t>(bytes[i + 2]);
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    if (i < bytes.size()) {
        std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool Base64Decode(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t pads = 0, symbols = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=') {
            ++pads;
            ++symbols;
            continue;
        } else if (c == ' ' || c == '\r' || c == '\n' || c == '\t')
            continue;
        else
            return false;
        if (pads) return false;  // data after padding
        ++symbols;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return pads <= 2 && (pads == 0 || symbols % 4 == 0) && bits < 6;
}

// ---- code pages ----

int AnsiCodePageOfLcid(std::uint32_t lcid) {
    std::uint32_t lang = lcid & 0x3FF;
    switch (lcid & 0xFFFF) {
        case 0x0404:
        case 0x0C04:
        case 0x1404:
            return 950;  // Chinese, traditional script
        case 0x0C1A:
        case 0x201A:
        case 0x082C:
        case 0x0843:
            return 1251;  // Cyrillic variants
        case 0x042C:
        case 0x0443:
            return 1254;  // Azeri and Uzbek, Latin script
        default:
            break;
    }
    switch (lang) {
        case 0x04:
            return 936;
        case 0x11:
            return 932;
        case 0x12:
            return 949;
        case 0x1E:
            return 874;
        case 0x2A:
            return 1258;
        case 0x05:
        case 0x0E:
        case 0x15:
        case 0x18:
        case 0x1A:
        case 0x1B:
        case 0x1C:
        case 0x24:
            return 1250;
        case 0x02:
        case 0x19:
        case 0x22:
        case 0x23:
        case 0x2F:
        case 0x3F:
        case 0x40:
        case 0x44:
        case 0x50:
            return 1251;
        case 0x08:
            return 1253;
        case 0x1F:
            return 1254;
        case 0x0D:
            return 1255;
        case 0x01:
        case 0x20:
        case 0x29:
            return 1256;
        case 0x25:
        case 0x26:
        case 0x27:
            return 1257;
        // Locales written only in Unicode scripts have no ANSI code page.
        case 0x39:
        case 0x45:
        case 0x46:
        case 0x47:
        case 0x48:
        case 0x49:
        case 0x4A:
        case 0x4B:
        case 0x4C:
        case 0x4E:
        case 0x4F:
        case 0x57:
        case 0x5A:
        case 0x65:
        case 0x37:
        case 0x2B:
            return 0;
        default:
            return lang == 0 ? 0 : 1252;
    }
}

int PacketCodePage(std::int32_t lcid) {
    if (lcid > 0) {
        int cp = AnsiCodePageOfLcid(static_cast<std::uint32_t>(lcid));
        if (cp != 0 && IsKnownCodePage(cp)) return cp;
    }
    return SystemAnsiCodePage();
}

std::string Utf16ToUtf8(std::string_view utf16le) {
    std::string out;
    out.reserve(utf16le.size());
    std::size_t n = utf16le.size() / 2;
    auto unit = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(utf16le[2 * i]) |
                                          (static_cast<std::uint8_t>(utf16le[2 * i + 1]) << 8));
    };
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t u = unit(i);
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < n && unit(i + 1) >= 0xDC00 &&
            unit(i + 1) < 0xE000) {
            u = 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u < 0xE000) {
            u = 0xFFFD;
        }
        AppendUtf8(out, u);
    }
    return out;
}

std::string Utf8ToUtf16(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() * 2);
    auto put = [&](std::uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    std::size_t i = 0;
    while (i < utf8.size()) {
        auto c = static_cast<std::uint8_t>(utf8[i]);
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c < 0xF5) {
            len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            std::uint32_t v = c & (0x7F >> len);
            bool ok = i + len <= utf8.size();
            for (std::size_t k = 1; ok && k < len; ++k) {
                auto cc = static_cast<std::uint8_t>(utf8[i + k]);
                ok = (cc & 0xC0) == 0x80;
                v = (v << 6) | (cc & 0x3F);
            }
            static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            if (ok && v >= kMin[len] && v <= 0x10FFFF && !(v >= 0xD800 && v < 0xE000)) {
                cp = v;
            } else {
                len = 1;
            }
        }
        i += len;
        if (cp >= 0x10000) {
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

}  // namespace platform
