#pragma once

// Text from outside made safe to show where control characters would act: a terminal, a log
// line. Bytes that are not UTF-8 and C0 controls read as \xNN; C1 controls, line and paragraph
// separators and bidi controls as \uNNNN. Everything else is kept.

#include <string>
#include <string_view>

namespace platform {

struct EscapeOptions {
    bool keepLayout = false;       // newlines and tabs stay as they are
    bool escapeBackslash = false;  // a backslash reads as \x5c, so that escapes are unambiguous
};

std::string EscapeControls(std::string_view text, EscapeOptions options = {});

}  // namespace platform
