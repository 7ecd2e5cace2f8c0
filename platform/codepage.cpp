#include "platform/codepage.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>

namespace platform {
namespace {

std::atomic<int> gSystemAnsiCodePage{kCodePageGbk};

std::string IconvName(int codePage) {
    static const std::map<int, const char*> kNames = {
        {65001, "UTF-8"},      {54936, "GB18030"},    {20127, "ASCII"},      {20936, "GB2312"},
        {51936, "EUC-CN"},     {950, "CP950"},        {936, "CP936"},        {932, "CP932"},
        {949, "CP949"},        {1200, "UTF-16LE"},    {1201, "UTF-16BE"},    {28591, "ISO-8859-1"},
        {28592, "ISO-8859-2"}, {28595, "ISO-8859-5"}, {28597, "ISO-8859-7"}, {28605, "ISO-8859-15"},
        {20866, "KOI8-R"},     {21866, "KOI8-U"},
    };
    auto it = kNames.find(codePage);
    if (it != kNames.end()) return it->second;
    if (codePage <= 0) return {};
    return "CP" + std::to_string(codePage);  // 437, 850, 874, 1250-1258, ...
}

// One iconv conversion descriptor, opened per call so that conversions may run on any thread.
class Converter {
public:
    Converter(const std::string& to, const std::string& from)
        : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts input; on an invalid or unconvertible sequence emits `substitute` and skips
    // `skip(position)` bytes of input.
    template <typename Skip>
    std::string Run(std::string_view input, std::string_view substitute, Skip skip) {
        std::string out;
        out.reserve(input.size() * 2 + 8);
        char buffer[4096];
        char* in = const_cast<char*>(input.data());
        size_t inLeft = input.size();
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        while (inLeft > 0) {
            char* op = buffer;
            size_t outLeft = sizeof buffer;
            size_t rc = iconv(cd_, &in, &inLeft, &op, &outLeft);
            out.append(buffer, static_cast<size_t>(op - buffer));
            if (rc != static_cast<size_t>(-1)) continue;
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL (truncated sequence at the end): substitute and move on.
            out.append(substitute);
            size_t n = skip(std::string_view(in, inLeft));
            in += n;
            inLeft -= n;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        char* op = buffer;
        size_t outLeft = sizeof buffer;
        iconv(cd_, nullptr, nullptr, &op, &outLeft);
        out.append(buffer, static_cast<size_t>(op - buffer));
        return out;
    }

private:
    iconv_t cd_;
};

// Length of the UTF-8 sequence starting the input, 1 for an invalid lead byte.
size_t Utf8SequenceLength(std::string_view s) {
    unsigned char c = static_cast<unsigned char>(s[0]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (n > s.size()) return 1;
    for (size_t i = 1; i < n; ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
    }
    return n;
}

// For multibyte code pages an invalid pair is skipped one byte at a time, as Windows does for
// a bad lead byte.
size_t SkipOneByte(std::string_view) {
    return 1;
}

// Length of the well-formed UTF-8 sequence starting s (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF); 0 when it is not one.
size_t WellFormedLength(std::string_view s) {
    const auto b = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    size_t n = 0;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (s.size() < n || b(1) < low || b(1) > high) return 0;
    for (size_t i = 2; i < n; ++i)
        if ((b(i) & 0xC0) != 0x80) return 0;
    return n;
}

void RequireKnown(int codePage) {
    if (!IsKnownCodePage(codePage)) {
        throw ECodePageError("unknown code page " + std::to_string(codePage));
    }
}

}  // namespace

int SystemAnsiCodePage() {
    return gSystemAnsiCodePage.load();
}

void SetSystemAnsiCodePage(int codePage) {
    RequireKnown(codePage);
    gSystemAnsiCodePage.store(codePage);
}

bool IsKnownCodePage(int codePage) {
    static std::mutex mutex;
    static std::map<int, bool> known;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = known.find(codePage);
    if (it != known.end()) return it->second;
    std::string name = IconvName(codePage);
    bool ok = !name.empty() && Converter("UTF-8", name).ok() && Converter(name, "UTF-8").ok();
    known.emplace(codePage, ok);
    return ok;
}

std::string StrictUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t n = WellFormedLength(text.substr(i));
        if (n == 0) {
            out += '?';
            ++i;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

bool IsStrictUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t n = WellFormedLength(text.substr(i));
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string EncodeCodePage(std::string_view text, int codePage) {
    RequireKnown(codePage);
    // glibc's UTF-8 reader lets code points past U+10FFFF through, so UTF-8 to UTF-8 is made
    // well-formed afterwards.
    Converter c(IconvName(codePage), "UTF-8");
    std::string out = c.Run(text, "?", Utf8SequenceLength);
    return IconvName(codePage) == "UTF-8" ? StrictUtf8(out) : out;
}

std::string DecodeCodePage(std::string_view bytes, int codePage) {
    RequireKnown(codePage);
    Converter c("UTF-8", IconvName(codePage));
    return StrictUtf8(c.Run(bytes, "?", SkipOneByte));
}

std::string TextToBytes(std::string_view text, int codePage) {
    const int ansi = SystemAnsiCodePage();
    std::string ansiBytes = EncodeCodePage(text, ansi);
    if (codePage == ansi) return ansiBytes;
    return EncodeCodePage(DecodeCodePage(ansiBytes, ansi), codePage);
}

std::string BytesToText(std::string_view bytes, int codePage) {
    const int ansi = SystemAnsiCodePage();
    std::string text = DecodeCodePage(bytes, codePage);
    if (codePage == ansi) return text;
    return DecodeCodePage(EncodeCodePage(text, ansi), ansi);
}

bool DecodeCharset(std::string_view bytes, const std::string& charset, std::string& text) {
    for (char c : charset) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '.' || c == ':';
        if (!ok || charset.empty()) return false;
    }
    Converter c("UTF-8", charset);
    if (!c.ok()) return false;
    text = StrictUtf8(c.Run(bytes, "?", SkipOneByte));
    return true;
}

int CompareTextIgnoreCase(std::string_view a, std::string_view b) {
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    auto decode = [](std::string_view s) {
        Converter c("UTF-32LE", "UTF-8");
        std::string raw = c.Run(s, std::string("\xFD\xFF\x00\x00", 4), Utf8SequenceLength);
        std::u32string out(raw.size() / 4, U'\0');
        for (size_t i = 0; i < out.size(); ++i) {
            out[i] = static_cast<char32_t>(static_cast<unsigned char>(raw[4 * i]) |
                                           static_cast<unsigned char>(raw[4 * i + 1]) << 8 |
                                           static_cast<unsigned char>(raw[4 * i + 2]) << 16 |
                                           static_cast<unsigned char>(raw[4 * i + 3]) << 24);
        }
        return out;
    };
    std::u32string x = decode(a);
    std::u32string y = decode(b);
    size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
        wint_t cx = utf8 ? towupper_l(static_cast<wint_t>(x[i]), utf8) : static_cast<wint_t>(x[i]);
        wint_t cy = utf8 ? towupper_l(static_cast<wint_t>(y[i]), utf8) : static_cast<wint_t>(y[i]);
        if (cx != cy) return cx < cy ? -1 : 1;
    }
    if (x.size() == y.size()) return 0;
    return x.size() < y.size() ? -1 : 1;
}

}  // namespace platform
