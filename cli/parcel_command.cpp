/*
 * Implements "qvctl parcel" over nx::TNXParcel. RunParcel strips the subcommand and dispatches.
 * dump loads a plain or LZO image and renders each goods as JSON, decoding fixed-width kinds and
 * falling back to Base64. pack gathers every option first, then fills a fresh parcel in the given
 * order and writes the image only once every goods is in. upload-image delegates to
 * service::BuildUploadImage, while lzo and unlzo load one form and save the other. Usage problems
 * print the help to standard error with status 2; load and save failures raise CommandError.
 */
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>

#include "cli/cli_io.h"
#include "cli/commands.h"
#include "platform/codepage.h"
#include "platform/memory_stream.h"
#include "service/file_upload.h"
#include "service/json_text.h"
#include "transfer/nxextended.h"
#include "transfer/nxparcel.h"

namespace qvctl {
namespace {

constexpr const char* kParcelHelp =
    "usage: qvctl parcel dump FILE [--lzo]\n"
    "       qvctl parcel pack --out FILE [--lzo] [--direction N]\n"
    "                         [--string NAME=VALUE | --file NAME=PATH ...]\n"
    "       qvctl parcel upload-image LOCAL SERVERNAME OUT\n"
    "       qvctl parcel lzo IN OUT\n"
    "       qvctl parcel unlzo IN OUT\n"
    "dump prints a parcel image as JSON: code_page, goods_count, parcel_size (the bytes of all\n"
    "goods) and goods, each with index, name, direction, type code, size and value (numbers,\n"
    "booleans, dates, texts; other goods as Base64 with \"encoding\": \"base64\").\n"
    "pack builds a parcel from texts (String goods) and files (block goods), in the order\n"
    "given, each with direction N (default 1). --lzo reads or writes the compressed form.\n"
    "upload-image writes the parcel 'qvctl upload' sends for the file LOCAL stored as\n"
    "SERVERNAME. lzo compresses a parcel image, unlzo turns it back.\n"
    "FILE, IN and OUT may be '-' for standard input or output. A parcel that does not load is\n"
    "refused; pack writes nothing unless every goods went in.\n";

// Shared by every subcommand for a wrong argument shape: help on standard error, status 2.
int Usage() {
    std::cerr << kParcelHelp;
    return 2;
}

std::string JsonString(std::string_view s) {
    return service::JsonString(s, service::JsonEscape::kPlain);
}

// Standard padded Base64. Each 3-byte group becomes 4 characters, and a short last group is padded
// with '='. For example, the single byte 0x4D gives v = 0x4D0000, whose 6-bit parts 19 and 16 give
// "TQ==".
std::string Base64(std::span<const std::uint8_t> data) {
    static const char* kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, data.size() - i);
        std::uint32_t v = std::uint32_t{data[i]} << 16;
        if (n > 1) v |= std::uint32_t{data[i + 1]} << 8;
        if (n > 2) v |= data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        out += n > 2 ? kAlphabet[v & 63] : '=';
    }
    return out;
}

// JSON has no literal for NaN or the infinities, so they are emitted as quoted strings. Other
// values use to_chars' shortest round-trip form, so 0.1 prints as "0.1".
std::string JsonNumber(double v) {
    if (std::isnan(v)) return "\"NaN\"";
    if (std::isinf(v)) return v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    char buf[64];
    auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    return std::string(buf, end);
}

// Assembles sizeof(T) bytes, lowest first, then narrows to T. For example, bytes 01 02 read as
// uint16 give 0x0201 = 513, and 0xFF read as int8 gives -1. The caller must supply at least
// sizeof(T) bytes, which the width checks in DecodeValue ensure.
template <typename T>
T LittleEndian(std::span<const std::uint8_t> d) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v |= std::uint64_t{d[i]} << (8 * i);
    return static_cast<T>(v);
}

// Days since 1899-12-30 to a civil date (proleptic Gregorian).
void CivilFromDays(std::int64_t days, std::int64_t& y, unsigned& m, unsigned& d) {
    // Trace for day 0: z = 693899, era = 4 and doe = 109511, which give yoe = 299, doy = 304 and
    // mp = 9. That yields day 30, month 12 and year 299 + 1600 = 1899, so 1899-12-30.
    std::int64_t z = days - 25569 + 719468;  // to days since 0000-03-01
    // Floor division by whole 400-year eras, so negative day counts before the shifted epoch still
    // land in the right era.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

// The peers' date-time: the whole days give the date, the fraction's magnitude the time.
std::string JsonDateTime(double v) {
    // Values that are not finite, or beyond 3.0e6 days either way, are printed as plain numbers
    // instead of dates.
    if (!std::isfinite(v) || std::fabs(v) > 3.0e6) return JsonNumber(v);
    const double whole = std::trunc(v);
    // The time comes from the fraction's magnitude even for negative values. For example, -1.25
    // gives whole = -1, which is 1899-12-29, and 0.25 × 86400000 = 21600000 ms, which is
    // 06:00:00.000.
    auto ms = static_cast<std::int64_t>(std::llround(std::fabs(v - whole) * 86400000.0));
    // Rounding a fraction just below 1 could reach a full day. Clamping keeps the time at or below
    // 23:59:59.999 and leaves the date unchanged.
    if (ms >= 86400000) ms = 86399999;
    std::int64_t y;
    unsigned m, d;
    CivilFromDays(static_cast<std::int64_t>(whole), y, m, d);
    // Only years 1 to 9999 fit the four-digit format. Others fall back to the plain number.
    if (y < 1 || y > 9999) return JsonNumber(v);
    char buf[40];
    std::snprintf(buf, sizeof buf, "\"%04d-%02u-%02u %02d:%02d:%02d.%03d\"", static_cast<int>(y), m,
                  d, static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                  static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
    return buf;
}

// The value is a fixed-point count of ten-thousandths. For example, -12345 prints "-1.2345" and
// 50000 prints "5.0000".
std::string JsonCurrency(std::int64_t scaled) {
    const bool negative = scaled < 0;
    // Negating in unsigned arithmetic keeps the int64 minimum from overflowing.
    const std::uint64_t magnitude =
        negative ? std::uint64_t{0} - static_cast<std::uint64_t>(scaled) : std::uint64_t(scaled);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%llu.%04llu", negative ? "-" : "",
                  static_cast<unsigned long long>(magnitude / 10000),
                  static_cast<unsigned long long>(magnitude % 10000));
    return buf;
}

// The goods's value as JSON when its kind is a simple one and its size fits the kind.
std::optional<std::string> DecodeValue(std::int8_t type, std::span<const std::uint8_t> d,
                                       int codePage) {
    auto text = [&](int cp) {
        return JsonString(platform::BytesToText(
            std::string_view(reinterpret_cast<const char*>(d.data()), d.size()), cp));
    };
    // String goods are always decoded as UTF-8. ANSI strings use the parcel's own code page.
    if (type == nx::kGoodsString) return text(platform::kCodePageUtf8);
    if (type == nx::kGoodsAnsiString) return text(codePage);
    auto width = [&](std::size_t w) { return d.size() == w; };
    switch (type) {
        // Each kind is decoded only when the data is exactly that kind's width. A 3-byte Integer,
        // for example, returns nullopt and is shown as Base64.
        case nx::kGoodsNull:
            return width(1) ? std::optional<std::string>("null") : std::nullopt;
        case nx::kGoodsByte:
            if (width(1)) return std::to_string(LittleEndian<std::uint8_t>(d));
            break;
        case nx::kGoodsShortInt:
            if (width(1)) return std::to_string(LittleEndian<std::int8_t>(d));
            break;
        case nx::kGoodsWord:
            if (width(2)) return std::to_string(LittleEndian<std::uint16_t>(d));
            break;
        case nx::kGoodsSmallInt:
            if (width(2)) return std::to_string(LittleEndian<std::int16_t>(d));
            break;
        case nx::kGoodsLongWord:
            if (width(4)) return std::to_string(LittleEndian<std::uint32_t>(d));
            break;
        case nx::kGoodsInteger:
            if (width(4)) return std::to_string(LittleEndian<std::int32_t>(d));
            break;
        case nx::kGoodsInt64:
        case nx::kGoodsComp:
            if (width(8)) return std::to_string(LittleEndian<std::int64_t>(d));
            break;
        case nx::kGoodsUInt64:
            if (width(8)) return std::to_string(LittleEndian<std::uint64_t>(d));
            break;
        case nx::kGoodsBoolean:
        case nx::kGoodsByteBool:
            // Any nonzero byte, or any nonzero word, counts as true.
            if (width(1)) return d[0] != 0 ? "true" : "false";
            break;
        case nx::kGoodsWordBool:
            if (width(2)) return LittleEndian<std::uint16_t>(d) != 0 ? "true" : "false";
            break;
        case nx::kGoodsLongBool:
            if (width(4)) return LittleEndian<std::uint32_t>(d) != 0 ? "true" : "false";
            break;
        case nx::kGoodsSingle:
            if (width(4)) {
                return JsonNumber(std::bit_cast<float>(LittleEndian<std::uint32_t>(d)));
            }
            break;
        case nx::kGoodsReal:
        case nx::kGoodsDouble:
            if (width(8)) return JsonNumber(std::bit_cast<double>(LittleEndian<std::uint64_t>(d)));
            break;
        case nx::kGoodsCurrency:
            if (width(8)) return JsonCurrency(LittleEndian<std::int64_t>(d));
            break;
        case nx::kGoodsExtended:
            // The 10-byte extended value is converted to a double, so it may lose precision in the
            // JSON.
            if (width(10)) {
                nx::ExtendedBytes e;
                std::copy(d.begin(), d.end(), e.begin());
                return JsonNumber(nx::ExtendedToDouble(e));
            }
            break;
        // The date, time and date-time kinds share one rendering, so a pure time shows the date
        // 1899-12-30.
        case nx::kGoodsDateTime:
        case nx::kGoodsDate:
        case nx::kGoodsTime:
            if (width(8)) {
                return JsonDateTime(std::bit_cast<double>(LittleEndian<std::uint64_t>(d)));
            }
            break;
        default:
            break;
    }
    return std::nullopt;
}

// Takes one FILE (or "-") and an optional --lzo in any order. A second file or any other option
// prints usage.
int Dump(const Args& args) {
    std::string file;
    bool lzo = false;
    for (const auto& a : args) {
        if (a == "--lzo") {
            lzo = true;
        } else if (file.empty() && (a == "-" || a.rfind("--", 0) != 0)) {
            file = a;
        } else {
            return Usage();
        }
    }
    if (file.empty()) return Usage();

    const Bytes input = ReadInput(file);
    platform::MemoryStream stream;
    stream.Write(input.data(), static_cast<std::int64_t>(input.size()));
    // Rewinds after filling the stream, so loading reads from the first byte.
    stream.SetPosition(0);
    nx::TNXParcel parcel;
    const bool loaded = lzo ? parcel.UnlzoFromStream(stream) : parcel.LoadFromStream(stream);
    if (!loaded) {
        // Empty LZO input is reported as "empty input". Every other failure uses the parcel's own
        // LastError.
        throw CommandError(file + ": " +
                           (lzo && input.empty() ? std::string("empty input") : parcel.LastError));
    }

    std::ostringstream out;
    out << "{\"code_page\": " << parcel.GetCodePage()
        << ", \"goods_count\": " << parcel.GoodsCount()
        << ", \"parcel_size\": " << parcel.ParcelSize() << ", \"goods\": [";
    for (std::int32_t i = 0; i < parcel.GoodsCount(); ++i) {
        const std::int8_t type = parcel.GetGoodsType(i);
        const auto data = parcel.GetGoodsData(i);
        out << (i == 0 ? "\n" : ",\n") << "  {\"index\": " << i
            << ", \"name\": " << JsonString(parcel.GetGoodsName(i))
            << ", \"direction\": " << int{parcel.GetGoodsDirection(i)}
            << ", \"type\": " << int{type} << ", \"size\": " << data.size();
        // Goods whose kind or size DecodeValue cannot render carry their raw bytes as Base64, with
        // an "encoding" key marking them.
        if (auto value = DecodeValue(type, data, parcel.GetCodePage())) {
            out << ", \"value\": " << *value << "}";
        } else {
            out << ", \"value\": \"" << Base64(data) << "\", \"encoding\": \"base64\"}";
        }
    }
    // With no goods the array closes on the same line, as "goods": [].
    out << (parcel.GoodsCount() > 0 ? "\n]}\n" : "]}\n");
    const std::string json = out.str();
    WriteOutput("-", Bytes(json.begin(), json.end()));
    return 0;
}

// NAME=VALUE, the name checked as a lookup would find it again.
std::pair<std::string, std::string> SplitGoods(const std::string& option, const std::string& arg,
                                               const nx::TNXParcel& parcel) {
    // Splits at the first '=', so "a=b=c" gives name "a" and value "b=c".
    const auto eq = arg.find('=');
    if (eq == std::string::npos) throw CommandError(option + " " + arg + ": expected NAME=VALUE");
    std::string name = arg.substr(0, eq);
    if (name.empty()) throw CommandError(option + " " + arg + ": empty goods name");
    // A first or last byte of 32 or below (a space or a control byte) is refused.
    if (static_cast<unsigned char>(name.front()) <= 32 ||
        static_cast<unsigned char>(name.back()) <= 32) {
        throw CommandError("goods name '" + name + "' has leading or trailing blanks");
    }
    // The length limit is measured in the parcel's code page, not in UTF-8 characters.
    if (platform::TextToBytes(name, parcel.GetCodePage()).size() > nx::kGoodsNameBytes) {
        throw CommandError("goods name '" + name + "' is longer than 29 bytes");
    }
    // The check runs against the parcel filled so far, so a name repeated across --string and
    // --file is refused too.
    if (parcel.GoodsExists(name)) throw CommandError("goods name '" + name + "' given twice");
    return {name, arg.substr(eq + 1)};
}

// Options are all gathered before any goods is put. The last --direction therefore applies to
// every goods, wherever it appears.
int Pack(const Args& args) {
    std::string out;
    bool lzo = false;
    int direction = 1;
    std::vector<std::pair<std::string, std::string>> goods;  // option, NAME=...
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--lzo") {
            lzo = true;
            continue;
        }
        // Every option except --lzo needs a following value. A trailing one without a value prints
        // usage.
        if (i + 1 >= args.size()) return Usage();
        const std::string& value = args[++i];
        if (a == "--out") {
            out = value;
        } else if (a == "--direction") {
            // The whole value must be a number from 0 to 255. For example, "1x" and "300" are
            // refused.
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), direction);
            if (ec != std::errc() || end != value.data() + value.size() || direction < 0 ||
                direction > 255) {
                throw CommandError("--direction " + value + ": expected 0 to 255");
            }
        } else if (a == "--string" || a == "--file") {
            goods.emplace_back(a, value);
        } else {
            return Usage();
        }
    }
    if (out.empty()) return Usage();

    nx::TNXParcel parcel;
    const auto dir = static_cast<std::uint8_t>(direction);
    // Goods are added in command-line order. A put that throws nx::Exception is reported with its
    // option and argument.
    for (const auto& [option, arg] : goods) {
        auto [name, value] = SplitGoods(option, arg, parcel);
        try {
            if (option == "--string") {
                parcel.PutStringGoods(name, value, dir);
            } else {
                // ReadInput is used here too, so a --file path of "-" reads standard input.
                const Bytes content = ReadInput(value);
                platform::MemoryStream stream;
                stream.Write(content.data(), static_cast<std::int64_t>(content.size()));
                if (!parcel.PutStreamGoods(name, &stream, dir)) {
                    throw CommandError(value + ": cannot be put into the parcel");
                }
            }
        } catch (const nx::Exception& e) {
            throw CommandError(option + " " + arg + ": " + e.what());
        }
    }

    // The image is built in memory and OUT is written only after saving succeeds, so a failure
    // leaves OUT untouched.
    platform::MemoryStream image;
    if (!(lzo ? parcel.LzoToStream(image) : parcel.SaveToStream(image))) {
        throw CommandError(out + ": the parcel cannot be saved");
    }
    WriteOutput(out, image.Bytes());
    return 0;
}

// The positional arguments of a command that takes exactly `count` of them.
bool Positional(const Args& args, std::size_t count) {
    // Requires exactly count arguments, none an option. "-" is allowed as a path.
    if (args.size() != count) return false;
    for (const auto& a : args) {
        if (a != "-" && a.rfind("--", 0) == 0) return false;
    }
    return true;
}

int UploadImage(const Args& args) {
    // Takes LOCAL, SERVERNAME and OUT in that order.
    if (!Positional(args, 3)) return Usage();
    platform::MemoryStream image;
    std::string error;
    if (!service::BuildUploadImage(args[0], args[1], image, error)) throw CommandError(error);
    WriteOutput(args[2], image.Bytes());
    return 0;
}

// lzo: a plain image in, its compressed form out; unlzo the other way.
int Recode(const Args& args, bool compress) {
    if (!Positional(args, 2)) return Usage();
    const Bytes input = ReadInput(args[0]);
    platform::MemoryStream stream;
    stream.Write(input.data(), static_cast<std::int64_t>(input.size()));
    stream.SetPosition(0);
    nx::TNXParcel parcel;
    // With compress set, a plain image is loaded and the LZO form is saved. Otherwise the reverse
    // happens.
    const bool loaded = compress ? parcel.LoadFromStream(stream) : parcel.UnlzoFromStream(stream);
    if (!loaded) {
        throw CommandError(args[0] + ": " +
                           (input.empty() ? std::string("empty input") : parcel.LastError));
    }
    platform::MemoryStream out;
    if (!(compress ? parcel.LzoToStream(out) : parcel.SaveToStream(out))) {
        throw CommandError(args[1] + ": the parcel cannot be saved");
    }
    WriteOutput(args[1], out.Bytes());
    return 0;
}

}  // namespace

// Help on request goes to standard output with status 0. A missing or unknown subcommand prints
// usage with status 2.
int RunParcel(const Args& args) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kParcelHelp;
        return 0;
    }
    if (args.empty()) return Usage();
    const Args rest(args.begin() + 1, args.end());
    if (args[0] == "dump") return Dump(rest);
    if (args[0] == "pack") return Pack(rest);
    if (args[0] == "upload-image") return UploadImage(rest);
    if (args[0] == "lzo") return Recode(rest, true);
    if (args[0] == "unlzo") return Recode(rest, false);
    return Usage();
}

}  // namespace qvctl
