#pragma once

// Text from outside the program (a server's message, a merchant's name, a file's cell) as the
// user interface shows it: it can neither reorder nor break the program's own text around it,
// and it never grows a prompt or a label beyond what can be laid out at once.

#include <QLoggingCategory>
#include <QString>
#include <QStringView>
#include <string_view>

namespace app {

// Where a text too long to show is written whole.
Q_DECLARE_LOGGING_CATEGORY(outsideTextLog)

// How much of one outside text is shown.
inline constexpr qsizetype kShownOutsideChars = 2000;

// text isolated in FSI…PDI (when it holds a control or right-to-left text: otherwise the
// isolates change nothing), with every control (C0 and C1, DEL, line and paragraph separators,
// bidirectional controls) shown as a visible escape such as \u202E, so that a line break from
// outside shows as \u000A. Past kShownOutsideChars characters it ends in
// "…（其余 N 字已写入日志）" and the whole text goes to outsideTextLog.
QString OutsideText(QStringView text);
QString OutsideText(std::string_view utf8);

// The escaping alone, without isolation or shortening: for a grid cell, which lays out only
// what fits and keeps its text for copying.
QString EscapedOutsideText(QStringView text);

// True when text holds a character OutsideText would escape.
bool HasControls(QStringView text);

// How many characters without a space a shown text may run before a place to wrap is given.
inline constexpr qsizetype kLongestUnbrokenRun = 80;

// text with a zero-width space inside every run of more than kLongestUnbrokenRun characters
// without a space or a zero-width space, so that a wrapping label (a prompt's) can wrap it
// instead of growing past the screen. For display only: what is copied or saved is never this.
QString WithWrapPlaces(QStringView text);

}  // namespace app
