#pragma once

// Text from a client made safe for a log line: it cannot start a new line, move the cursor,
// retitle a terminal or reorder what follows it.

#include <string>
#include <string_view>

namespace cloudsim {

// C0 controls, DEL, the backslash and bytes that are not UTF-8 as \xNN; C1 controls, line and
// paragraph separators and bidirectional controls as \uNNNN; everything else as it is.
std::string EscapeForLog(std::string_view text);

}  // namespace cloudsim
