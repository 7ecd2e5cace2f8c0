/*
 * Passes log text to the platform's control escaper, also escaping backslashes.
 */
#include "cloudsim/log_text.h"

#include "platform/escaped_text.h"

namespace cloudsim {

std::string EscapeForLog(std::string_view text) {
    return platform::EscapeControls(text, {.escapeBackslash = true});
}

}  // namespace cloudsim
