#pragma once

// Text is UTF-8 std::string throughout the project; these conversions stand in for the
// Windows code-page functions the peers use. Every conversion passes through the system ANSI
// code page, as on Windows: text -> bytes in the ANSI code page (an unrepresentable character
// becomes '?') -> bytes in the target code page, and back the same way.

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

inline constexpr int kCodePageUtf8 = 65001;
inline constexpr int kCodePageGbk = 936;

class ECodePageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The library setting that stands for the running system's ANSI code page; 936 unless set
// (the peers run on Chinese Windows). SetSystemAnsiCodePage raises ECodePageError for a code
// page the platform cannot convert.
int SystemAnsiCodePage();
void SetSystemAnsiCodePage(int codePage);

// True when the platform can convert the code page.
bool IsKnownCodePage(int codePage);

// Text to bytes in codePage, through the system ANSI code page. Raises ECodePageError for an
// unknown code page.
std::string TextToBytes(std::string_view text, int codePage);

// Bytes in codePage to text, through the system ANSI code page. Invalid sequences and
// characters the ANSI code page lacks come back as '?'.
std::string BytesToText(std::string_view bytes, int codePage);

// Straight conversions between one code page and UTF-8, without the ANSI step; characters the
// target lacks become '?'.
std::string EncodeCodePage(std::string_view text, int codePage);
std::string DecodeCodePage(std::string_view bytes, int codePage);

// Bytes in a character set named as HTTP names it ("gbk", "gb2312", "utf-8", ...) to text;
// false when the platform does not know the name.
bool DecodeCharset(std::string_view bytes, const std::string& charset, std::string& text);

// Case-insensitive comparison of two texts by Unicode simple case folding (the locale-aware
// comparison of the peers); < 0, 0, > 0.
// text with every byte that does not begin a well-formed UTF-8 sequence (RFC 3629: no
// overlong forms, surrogates or code points past U+10FFFF) replaced by "?"; and whether it
// has none. Every decoding above gives StrictUtf8 text.
std::string StrictUtf8(std::string_view text);
bool IsStrictUtf8(std::string_view text);

int CompareTextIgnoreCase(std::string_view a, std::string_view b);

}  // namespace platform
