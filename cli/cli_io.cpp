/*
 * Implements the input and output helpers: whole-file reads, writes to standard output or to a
 * file through a temporary name and a rename, and the escaping and cutting of text for a terminal.
 * fullMessages is the only shared state: SetFullMessages sets it and TerminalMessage reads it.
 * Each write to standard output ends with a flush and throws CommandError when the stream has
 * failed.
 */
#include "cli/cli_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>

#include <unistd.h>

#include "platform/escaped_text.h"

namespace qvctl {

Bytes ReadInput(const std::string& path) {
    if (path == "-") {
        std::cin >> std::noskipws;
        Bytes data{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
        if (std::cin.bad()) throw CommandError("cannot read standard input");
        return data;
    }
    std::error_code ec;
    // A folder is checked first so that it gets its own message; the error code keeps is_directory
    // from throwing on a missing path.
    if (std::filesystem::is_directory(path, ec)) throw CommandError(path + ": is a folder");
    std::ifstream in(path, std::ios::binary);
    // errno from the failed open supplies the reason text.
    if (!in) throw CommandError(path + ": " + std::strerror(errno));
    Bytes data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw CommandError(path + ": read failed");
    return data;
}

void WriteOutput(const std::string& path, const Bytes& data) {
    if (path == "-") {
        std::cout.write(reinterpret_cast<const char*>(data.data()),
                        static_cast<std::streamsize>(data.size()));
        std::cout.flush();
        if (!std::cout) throw CommandError("cannot write standard output");
        return;
    }
    std::filesystem::path target(path);
    std::filesystem::path temp = target;
    // The process id in the temporary name keeps two runs writing the same path from sharing a
    // temporary file.
    temp += ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) throw CommandError(path + ": " + std::strerror(errno));
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
        // Closing before the check counts errors that show up only on close as failures, and the
        // temporary file is then removed.
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            throw CommandError(path + ": write failed");
        }
    }
    std::error_code ec;
    // The temporary file replaces the target only after a complete write.
    std::filesystem::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        throw CommandError(path + ": " + ec.message());
    }
}

std::string TerminalSafe(std::string_view text, bool keepLayout) {
    return platform::EscapeControls(text, {.keepLayout = keepLayout});
}

namespace {
bool fullMessages = false;

void Flush() {
    std::cout.flush();
    if (!std::cout) throw CommandError("cannot write standard output");
}
}  // namespace

void SetFullMessages(bool full) {
    fullMessages = full;
}

bool StdoutIsTerminal() {
    return ::isatty(STDOUT_FILENO) != 0;
}

std::string TerminalMessage(std::string_view text, bool keepLayout) {
    if (fullMessages || text.size() <= kTerminalMessageBytes) return TerminalSafe(text, keepLayout);
    // Moves the cut back over UTF-8 continuation bytes (10xxxxxx) so that it lands on the start of
    // a character. For example, a 3-byte character at offsets 65535 to 65537 moves the cut from
    // 65536 to 65535.
    std::size_t cut = kTerminalMessageBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    // The line the message ends stays ended.
    const bool ends = text.back() == '\n';
    // The count leaves out a trailing newline, which is put back after the note. For example,
    // 70000 bytes ending in a newline with the cut at 65536 report 4463 bytes not shown.
    return TerminalSafe(text.substr(0, cut), keepLayout) + "…（其余 " +
           std::to_string(text.size() - cut - (ends ? 1 : 0)) +
           " 字节未显示，加 --full 显示全部）" + (ends ? "\n" : "");
}

void WriteCsvTable(const std::vector<std::vector<std::string>>& rows,
                   std::string (*line)(const std::vector<std::string>&), const char* newline) {
    const bool terminal = StdoutIsTerminal();
    for (const std::vector<std::string>& row : rows) {
        // Off a terminal, rows are formatted from the cells exactly as given.
        if (!terminal) {
            std::cout << line(row) << newline;
            continue;
        }
        std::vector<std::string> shown;
        shown.reserve(row.size());
        for (const std::string& cell : row)
            shown.push_back(TerminalMessage(cell, false));
        std::cout << line(shown) << newline;
    }
    Flush();
}

void WriteJsonText(std::string_view json) {
    // JSON writers escape C0 controls already; what is left (C1, bidi and line separators)
    // reads as \u escapes, which are JSON's own.
    if (StdoutIsTerminal()) {
        std::cout << TerminalSafe(json, true);
    } else {
        std::cout.write(json.data(), static_cast<std::streamsize>(json.size()));
    }
    Flush();
}

void WriteServerText(std::string_view text) {
    if (StdoutIsTerminal()) {
        std::cout << TerminalMessage(text, true);
    } else {
        std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    std::cout.flush();
    if (!std::cout) throw CommandError("cannot write standard output");
}

}  // namespace qvctl
