#pragma once

// Input and output helpers shared by qvctl's commands.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qvctl {

// A failure the command reports as one line on standard error, with exit status 1.
class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using Bytes = std::vector<std::uint8_t>;

// Whole contents of a file, or of standard input for "-".
Bytes ReadInput(const std::string& path);

// Writes data to a file, or to standard output for "-". A file is written beside its final
// name and renamed into place, so that a failure leaves no partial file behind.
void WriteOutput(const std::string& path, const Bytes& data);

// Text from a server as a terminal may show it: controls that could move the cursor, clear
// the screen, retitle the window or reorder the line (C0 and C1 controls, DEL, bidirectional
// controls, bytes that are not UTF-8) as \xNN or \uNNNN. With keepLayout, newlines and tabs
// stay as they are.
std::string TerminalSafe(std::string_view text, bool keepLayout);

// How much of one message a terminal is shown unless --full is given.
inline constexpr std::size_t kTerminalMessageBytes = 64 * 1024;

// --full (given anywhere after the group): terminals are shown every message whole.
void SetFullMessages(bool full);

// TerminalSafe(text, keepLayout), and past kTerminalMessageBytes of text cut with a note of
// how much was left out and that --full shows it.
std::string TerminalMessage(std::string_view text, bool keepLayout);

bool StdoutIsTerminal();

// Writes server text to standard output: as TerminalMessage when it is a terminal, byte for
// byte otherwise (a pipe or file keeps what the server sent).
void WriteServerText(std::string_view text);

// Writes a table of server or file data to standard output. csv: each cell as a terminal may
// show it (a line break inside a cell included) when it is a terminal; json: the escapes a
// terminal needs are JSON's own (\u202e), so the text stays the same JSON.
void WriteCsvTable(const std::vector<std::vector<std::string>>& rows,
                   std::string (*line)(const std::vector<std::string>&), const char* newline);
void WriteJsonText(std::string_view json);

}  // namespace qvctl
