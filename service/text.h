#pragma once

#include <string>
#include <string_view>

namespace service {

// Removes characters up to U+0020 (blanks and control characters) from both ends, as the
// peers trim texts taken from edit boxes, replies and data sets.
std::string Trim(std::string_view text);
// The same without a copy: the trimmed part of text.
std::string_view TrimView(std::string_view text);

// Compares ASCII letters without regard to case; other bytes must be equal.
bool SameTextIgnoreCase(std::string_view a, std::string_view b);

// True when text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// Standard Base64 with "=" padding and no line breaks.
std::string Base64Encode(std::string_view bytes);

// The success marker between routines and on the wire, spelt as the services spell it.
inline constexpr std::string_view kSuccess = "sucess";

// A data packet that lacks a field the caller reads: this, then the field's name.
inline constexpr std::string_view kMissingFieldText = "数据包缺少字段 ";

}  // namespace service
